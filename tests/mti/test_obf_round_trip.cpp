// The two stock page sets exported as open boards and imported into empty
// user areas say and do the same for every key of every page.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/texts.h"
#include "dbase/database.h"
#include "menus/settings.h"
#include "mti/obf_exchange.h"
#include "mti/obf_zip.h"
#include "speech/speech.h"
#include "support/files_fixture.h"
#include "support/headless_device.h"
#include "vocab/activities.h"
#include "vocab/pages.h"
#include "vocab/user_areas.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

using Lines = std::vector<std::string>;

// What pressing each key of each page gives: the output and speech lines (the
// area's digit taken out of recording names), and the page shown afterwards.
std::map<std::string, Lines> press_every_key(HeadlessDevice& hd) {
    Device& dev = *hd.dev;
    std::map<std::string, Lines> seen;
    for (int page : dev.pages->PageList(false)) {
        const std::string name = dev.pages->page_name(page);
        int type = 1;
        char buf[LABEL_BUF];
        dev.pages->PageGetHeader(page, &type, buf, nullptr);
        const PageLayout lay = page_layout(type);
        std::vector<int> codes;
        for (int r = 0; r < lay.rows; ++r)
            for (int c = 0; c < lay.columns; ++c)
                if (!(type == 1 && r == 0 && c >= 2 && c <= 5)) codes.push_back(r * 16 + c);
        if (type != 1) codes.insert(codes.end(), {44, 45, 46, 47});
        for (int code : codes) {
            dev.pages->PageClearTemporary();
            dev.pages->PageGo(page, false);
            dev.speech->stop_speech();
            dev.speech->wait_player_idle(3000);
            dev.speech->clear_history();
            Lines got;
            for (std::string l : hd.run("key " + std::to_string(code) + "\n")) {
                if (l.rfind("output ", 0) != 0 && l.rfind("speak ", 0) != 0 && l != "beep") continue;
                if (l.rfind("speak RSP\\", 0) == 0 && l.size() > 11) {
                    // The recording must be there, whichever area it belongs to.
                    EXPECT_TRUE(dev.paths.exists(l.substr(6))) << l;
                    l[10] = 'N';
                }
                got.push_back(l);
            }
            got.push_back("page " + std::string(dev.pages->page_name(dev.pages->current_page())));
            seen[name + " key " + std::to_string(code)] = got;
        }
    }
    return seen;
}

TEST(ObfRoundTrip, StockPageSetsSayTheSameOnEveryKey) {
    const fs::path seed = fs::path(LT_BINARY_DIR) / "home-seed";
    ASSERT_TRUE(fs::exists(seed / "VOC" / "PAGE.2")) << "the product data was not built";
    HeadlessDevice hd;
    fs::copy(seed, hd.home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    hd.run("");
    Device& dev = *hd.dev;
    for (const auto& [from, to, pages] : {std::tuple{2, 4, 13}, std::tuple{3, 5, 0}}) {
        SCOPED_TRACE("area " + std::to_string(from));
        // To the area as a user goes there: the user-area menu.
        auto go_to_area = [&](int area) {
            hd.run("pc UserAreas\nselect Switch to User Area\nselect User Area " + std::to_string(area) + ": " +
                   dev.areas->AreaGetName(area) + "\nwait 5\n");
            ASSERT_EQ(int(dev.globals.Area), area);
        };
        go_to_area(from);
        const std::map<std::string, Lines> before = press_every_key(hd);
        const fs::path obz = hd.home / ("area" + std::to_string(from) + ".obz");
        const BoardResult out = dev.boards->export_file(obz.string(), {});
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_TRUE(out.notes.empty());
        if (pages) {
            EXPECT_EQ(out.boards, pages);
        }
        // What we wrote has what the format requires.
        std::map<std::string, std::string> files;
        std::string error;
        ASSERT_TRUE(zip_read_all(slurp(obz), files, error)) << error;
        EXPECT_EQ(check_manifest_json(files["manifest.json"]), "");
        for (const auto& [name, bytes] : files)
            if (name.rfind("boards/", 0) == 0) {
                EXPECT_EQ(check_board_json(bytes), "") << name;
            }

        go_to_area(to);
        ASSERT_TRUE(dev.pages->PageList(false).empty());
        // File -> Import Boards..., as a user imports.
        hd.run("file " + obz.string() + "\npc ImportBoards\n");
        EXPECT_EQ(dev.pages->PageList(false).size(), size_t(out.boards));
        EXPECT_FALSE(fs::exists(hd.home / "ICONS" / "I"));  // no pictures imported: the symbols are the library's own
        EXPECT_EQ(int(dev.status.SpCom), 0) << "Locations " << int(dev.status.Locations);
        const std::map<std::string, Lines> after = press_every_key(hd);
        EXPECT_EQ(after.size(), before.size());
        size_t said = 0;
        for (const auto& [key, lines] : before) {
            auto it = after.find(key);
            ASSERT_NE(it, after.end()) << key;
            EXPECT_EQ(it->second, lines) << key;
            said += lines.size() > 1;
        }
        EXPECT_GT(said, before.size() / 2);  // most keys say something
    }
}


// The icon-sequence keyboard and its activities as boards: the core keyboard
// with what each key says alone, each activity a board of its frames, a core
// key opening the activity its icon brings up. Imported into an empty area,
// the boards are pages that say the same and open the same.
TEST(ObfKeyboard, CoreKeysAndActivitiesBecomeLinkedBoards) {
    const fs::path seed = fs::path(LT_BINARY_DIR) / "home-seed";
    ASSERT_TRUE(fs::exists(seed / "VOC" / "SEMACODE.1")) << "the product data was not built";
    HeadlessDevice hd;
    fs::copy(seed, hd.home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    hd.run("");
    Device& dev = *hd.dev;
    ASSERT_EQ(int(dev.globals.Area), 1);
    const fs::path obz = hd.home / "keyboard.obz";
    const BoardResult out = dev.boards->export_file(obz.string(), {});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.boards, 1 + dev.activities->activity_count());
    // The "next" keys turn frames; a board shows every frame: they stay out, said once.
    ASSERT_EQ(out.notes.size(), 1u);
    EXPECT_NE(out.notes[0].find("MORE-ITEMS"), std::string::npos) << out.notes[0];
    std::map<std::string, std::string> files;
    std::string error;
    ASSERT_TRUE(zip_read_all(slurp(obz), files, error)) << error;
    EXPECT_EQ(check_manifest_json(files["manifest.json"]), "");
    EXPECT_NE(files["manifest.json"].find("\"root\": \"boards/core.obf\""), std::string::npos);
    for (const auto& [name, bytes] : files)
        if (name.rfind("boards/", 0) == 0) {
            EXPECT_EQ(check_board_json(bytes), "") << name;
        }
    const int food = dev.activities->activity_find("Food");
    ASSERT_GE(food, 0);
    const QJsonObject core = QJsonDocument::fromJson(QByteArray::fromStdString(files["boards/core.obf"])).object();
    const QJsonObject act =
        QJsonDocument::fromJson(QByteArray::fromStdString(files["boards/activity-" + std::to_string(food) + ".obf"]))
            .object();
    EXPECT_EQ(act["name"].toString(), "Food");
    EXPECT_EQ(act["grid"].toObject()["rows"].toInt(), dev.activities->activity_frame_count(food));
    EXPECT_EQ(act["grid"].toObject()["columns"].toInt(), 4);
    for (const QJsonValue& v : act["buttons"].toArray()) EXPECT_NE(v.toObject()["label"].toString(), "next");
    bool eat = false;
    for (const QJsonValue& v : core["buttons"].toArray()) {
        const QJsonObject b = v.toObject();
        if (b["label"].toString() != "eat") continue;
        eat = true;
        EXPECT_EQ(b["vocalization"].toString(), "eat");
        EXPECT_EQ(b["load_board"].toObject()["path"].toString(), "boards/activity-" + QString::number(food) + ".obf");
    }
    EXPECT_TRUE(eat);

    // Into an empty area: the core board is the home page; "eat" says eat and
    // opens the Food page, whose first key (one row down: a board of at most
    // four rows sits below the top row) says apple.
    hd.run("pc UserAreas\nselect Switch to User Area\nselect User Area 4: " + dev.areas->AreaGetName(4) + "\nwait 5\n");
    ASSERT_EQ(int(dev.globals.Area), 4);
    const BoardResult in = dev.boards->import_file(obz.string());
    ASSERT_TRUE(in.ok) << in.error;
    // The symbols come back as the library's own, and the summary says so.
    EXPECT_EQ(in.pictures, out.pictures);
    EXPECT_EQ(in.library_pictures, in.pictures);
    EXPECT_NE(in.summary(dev, true)[0].find(std::to_string(in.pictures) + " pictures (" + std::to_string(in.pictures) +
                                       " of them symbols of the library)"),
              std::string::npos)
        << in.summary(dev, true)[0];
    hd.run("");
    ASSERT_EQ(dev.pages->PageList(false).size(), size_t(out.boards));
    EXPECT_EQ(std::string(dev.pages->page_name(dev.pages->current_page())), dev.txt(_CORICNS927));
    Lines said;
    for (const std::string& l : hd.run("key 33\nkey 16\n"))
        if (l.rfind("output ", 0) == 0) said.push_back(l);
    EXPECT_EQ(said, (Lines{"output PAG eat ", "output PAG apple "}));
    EXPECT_EQ(std::string(dev.pages->page_name(dev.pages->current_page())), "Food");
}

// The toolbox shows as a page, but the area stays one of icon sequences: an
// import from there is refused like one from the icon keyboard, and the
// area keeps its mode and has no new page.
TEST(ObfImport, AnIconSequenceAreaRefusesBoardsWhileItsToolboxIsShown) {
    const fs::path seed = fs::path(LT_BINARY_DIR) / "home-seed";
    ASSERT_TRUE(fs::exists(seed / "VOC" / "SEMACODE.1")) << "the product data was not built";
    HeadlessDevice hd;
    fs::copy(seed, hd.home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    hd.run("key 208\nwait 300\n");  // the Tools button
    Device& dev = *hd.dev;
    ASSERT_EQ(dev.pages->current_page(), TOOLBOX_PAGE);
    const auto pages_before = dev.pages->PageList(false);
    const BoardResult r = dev.boards->import_file((fs::path(LT_SOURCE_DIR) / "tests/mti/obf/minimal.obf").string());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(dev.pages->PageList(false), pages_before);
    // Back home from the toolbox: the icon keyboard, as before.
    hd.run("key 208\nwait 300\n");
    EXPECT_EQ(int(dev.status.SpCom), COMM_MODE);
}

}  // namespace
}  // namespace lt::test
