// Whole vocabularies, single user areas and pages and activities written to a
// transfer file and read back into fresh devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "dbase/tutor.h"
#include "menus/settings_files.h"
#include "mti/mti_fixture.h"
#include "screen/icon_library.h"
#include "vocab/activities.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// The vocabulary of user area `a`: pages (one with a scene, one with hidden
// keys), an activity with marks, a link, sequences (one with a trailing space,
// long ones, a 129-byte body), key-layout keys, counters, settings, a name,
// recordings; pictures of imported icons and scenes are shared.
void build_area(MtiDevice& d, int a) {
    Device& dev = *d.dev;
    d.area(a);
    const std::string n = std::to_string(a);
    std::string text = R"(
page 5 "Food )" + n + R"(" type 1
  key 0 "apple" icon APPLE label "Apple" colour 3 flag
  key 0x23 "hidden one" colour 27
  hidden 0x23
page 6 "Drinks" type 2
  key 1 "{140(Food )" + n + R"()}milk" icon MYPIC label "Milk"
  key 44 "top row" colour 30
activity 7 "Animals" frames 3 icon MYPIC
  key 0 0 "dog" colour 5 flag
  key 2 6 "cat"
  marked 0 6
activity 9 "Hidden" unlisted
  key 0 1 "x"
link 12 34 -> 7
sequence 12 34 "hello " flag colour 12
sequence 12 35 "{44}more" icon MYPIC label "More"
icons 0 1 2 16
layout 3 185 "{58}" label "Clear"
counter page 6
counter activity 9
)";
    ASSERT_EQ(load_vocab(dev, text), "");
    // A long message (x blocks) and one of a body of 129 bytes.
    const std::string long_msg = "long " + std::string(600 + a, 'L');
    const uint8_t k1[2] = {13, static_cast<uint8_t>(a)};
    ASSERT_EQ(dev.db->DbAdd(DB_AREA_SEMACODE, k1, 2, reinterpret_cast<const uint8_t*>(long_msg.data()),
                            static_cast<int>(long_msg.size()), "LONG", "A long one", 1, 22),
              DB_OK);
    const std::string msg129(126, 'm');
    const uint8_t k2[1] = {14};
    ASSERT_EQ(dev.db->DbAdd(DB_AREA_SEMACODE, k2, 1, reinterpret_cast<const uint8_t*>(msg129.data()), 126, nullptr,
                            nullptr, 0, 0),
              DB_OK);
    // A scene page whose scene pictures travel with it.
    uint8_t scene[PAGE_SCENE_BYTES] = {1, 0, 'B', 'E', 'A', 'C', 'H'};
    scene[28] = 30;
    ASSERT_EQ(dev.pages->PageCreate(8, 1, "Beach", scene), 1);
    ASSERT_EQ(dev.pages->PageSetKey(8, 0x10, reinterpret_cast<const unsigned char*>("sand"), 4, nullptr, "Sand", 0, 2),
              DB_OK);
    dev.status.Volume.Set(a + 2);
    dev.stored[1].Volume.Set(a);
    std::snprintf(dev.files->area_name, sizeof dev.files->area_name, "Room %d of the house", a);
    dev.db->dirty.area_name = true;
    spit(d.at("RSP/" + n + "/M0C22.WAV"), random_bytes(5000 + a, a));
    spit(d.at("RSP/" + n + "/P050000.WAV"), random_bytes(300, 10 + a));
    spit(d.at("RSP/" + n + "/A07000000.WAV"), random_bytes(70000, 20 + a));
}

void build_device(MtiDevice& d) {
    Device& dev = *d.dev;
    for (int a = 1; a <= 6; ++a) build_area(d, a);
    d.area(1);
    const uint8_t ir1[2] = {1, 2}, ir2[1] = {7};
    const std::string code(200, 'i');
    ASSERT_EQ(dev.db->DbAdd(DB_AREA_IR, ir1, 2, reinterpret_cast<const uint8_t*>("irdata"), 6, nullptr, nullptr, 0, 0),
              DB_OK);
    ASSERT_EQ(dev.db->DbAdd(DB_AREA_IR, ir2, 1, reinterpret_cast<const uint8_t*>(code.data()), 200, nullptr, nullptr, 0, 0),
              DB_OK);
    spit(d.at(dev.paths.map(dev.icons->imports_list_path()).lexically_relative(d.home.path).string()),
         "MYPIC\tMy own picture\r\nLONG\r\n");
    spit(dev.paths.map_for_write(IconLibrary::imported_picture_path("MYPIC")), random_bytes(9000, 77));
    spit(dev.paths.map_for_write(IconLibrary::imported_picture_path("LONG")), random_bytes(100, 78));
    spit(d.at("SCENES/BEACH.TWK"), random_bytes(40000, 79));
    spit(d.at("SCENES/BEACH.THB"), random_bytes(2000, 80));
    spit(d.at("SCENES/OTHER.TWK"), random_bytes(3000, 81));
    ASSERT_TRUE(dev.files->DbSaveAll(true, false));
}

// Every file of the program directory that a transfer carries, by path (the
// word-search and tutor data are built on the device, not carried).
std::map<std::string, std::string> carried_files(const fs::path& home) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(home)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), home).string();
        const std::string name = e.path().filename().string();
        if (rel.rfind("BACKUP", 0) == 0 || rel.find("DASEARCH") != std::string::npos ||
            rel.find("TUTOR") != std::string::npos || name == "LT.INI" ||
            (rel.size() > 5 && rel.compare(rel.size() - 4, 4, ".mti") == 0))
            continue;
        out[rel] = slurp(e.path());
    }
    return out;
}

TEST(MtiRoundTrip, WholeDeviceGivesTheSameFilesAndImages) {
    MtiDevice a;
    build_device(a);
    ASSERT_TRUE(a.dev->db->images_consistent());
    const fs::path file = a.at("all.mti");
    MtiResult saved = a.transfer().save_file(file, MtiSaveRequest{});
    ASSERT_TRUE(saved.ok()) << saved.text;
    EXPECT_EQ(saved.text_number, TXT_MTI_DONE);
    EXPECT_EQ(saved.skipped, 0);

    MtiDevice b;
    MtiResult loaded = b.transfer().load_file(file, MtiLoadMode::Full);
    ASSERT_EQ(loaded.code, END_OF_TX) << loaded.text;
    EXPECT_EQ(loaded.text, std::string(b.dev->txt(TXT_MTI_DONE)) + "\nThe vocabulary this load replaced was kept in " +
                               loaded.backup + ".");
    EXPECT_TRUE(fs::exists(b.dev->paths.map(loaded.backup + "\\VOC\\SETTINGS.1")));
    EXPECT_EQ(loaded.skipped, 0);
    EXPECT_TRUE(b.host.checks.empty()) << b.host.checks.front();
    EXPECT_EQ(b.dev->globals.Area, 1);  // back in the area current before
    EXPECT_TRUE(b.dev->db->images_consistent());

    // Area by area, the database images are the same bytes.
    for (int area = 1; area <= 6; ++area) {
        a.area(area);
        b.area(area);
        for (int db_area : {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_PAGE, DB_AREA_ACT})
            EXPECT_EQ(bytes_of(a.dev->db->AreaBytes(db_area)), bytes_of(b.dev->db->AreaBytes(db_area)))
                << "user area " << area << ", database area " << db_area;
        EXPECT_STREQ(a.dev->files->area_name, b.dev->files->area_name);
        EXPECT_EQ(b.dev->status.Volume, area + 2);
        EXPECT_EQ(b.dev->stored[1].Volume, area);
        EXPECT_EQ(b.dev->files->keys.file_text(), a.dev->files->keys.file_text());
        EXPECT_STREQ(b.dev->pages->page_name(5), ("Food " + std::to_string(area)).c_str());
    }
    EXPECT_EQ(bytes_of(a.dev->db->AreaBytes(DB_AREA_IR)), bytes_of(b.dev->db->AreaBytes(DB_AREA_IR)));

    // And so are the files: area files, settings, keys, names, recordings,
    // imported icons and their list, scenes.
    a.area(1);
    b.area(1);
    ASSERT_TRUE(a.dev->files->DbSaveAll(true, false));
    ASSERT_TRUE(b.dev->files->DbSaveAll(true, false));
    const auto fa = carried_files(a.home.path), fb = carried_files(b.home.path);
    // 7 files of each user area, the IR file, 3 recordings of each area, the
    // imported-icons list and 2 pictures, 3 scene files.
    EXPECT_EQ(fa.size(), 6u * 7 + 1 + 6 * 3 + 3 + 3);
    for (const auto& [path, bytes] : fa) {
        auto it = fb.find(path);
        if (it == fb.end()) {
            ADD_FAILURE() << path << " was not carried";
            continue;
        }
        EXPECT_TRUE(it->second == bytes) << path << " differs";
    }
    for (const auto& [path, bytes] : fb) EXPECT_TRUE(fa.count(path)) << path << " appeared";
}

// Every file of the program directory but the backups and the journal.
std::map<std::string, std::string> home_files(const fs::path& home) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(home)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), home).string();
        if (rel.rfind("BACKUP", 0) == 0 || rel.rfind("JOURNAL", 0) == 0) continue;
        out[rel] = slurp(e.path());
    }
    return out;
}

// A whole-device transfer text cut into its header line and the packets of
// each user area (from its 'a' packet to the next; the last one keeps the
// shared part after it).
struct AreaSections {
    std::string header;
    std::map<int, std::vector<std::string>> areas;

    explicit AreaSections(const std::string& text) {
        size_t pos = text.find("\r\n") + 2;
        header = text.substr(0, pos);
        int area = 0;
        int n = 0;
        while (pos < text.size()) {
            const size_t end = std::min(text.find("\r\n", pos), text.size());
            const std::string line = text.substr(pos, end - pos);
            pos = end + 2;
            if (line.empty()) continue;
            if (line[0] == 'a') area = ++n;
            areas[area].push_back(line);
        }
    }
    // The areas in the order given; without the settings and keys files when asked.
    std::string text(const std::vector<int>& order, bool area_files = true) const {
        std::string out = header;
        for (int a : order) {
            bool dropping = false;
            for (const std::string& line : areas.at(a)) {
                // 'N', its length, then the file type: 55 settings, 4B keys.
                if (line[0] == 'N') dropping = !area_files && (line.compare(3, 2, "55") == 0 || line.compare(3, 2, "4B") == 0);
                else if (line[0] != 'n') dropping = false;
                if (!dropping) out += line + "\r\n";
            }
        }
        return out;
    }
};

// A whole load holds the files its erase writes and writes each area's files
// when it leaves the area: what it leaves on disk is what writing the erase's
// files at once and reading each area back gives, whichever areas the file
// holds, in whatever order, into a device whose areas all had content.
TEST(MtiRoundTrip, AWholeLoadLeavesTheFilesOfAnEraseWrittenAtOnce) {
    MtiDevice src;
    build_device(src);
    MtiMemoryTransport all;
    ASSERT_TRUE(src.transfer().save(all, MtiSaveRequest{}).ok());
    const AreaSections sections(all.data);
    ASSERT_EQ(sections.areas.size(), 6u);

    struct Case {
        const char* what;
        std::vector<int> areas;
        bool area_files;
        int current;  // the user's area before the load
    } cases[] = {
        {"all six areas", {1, 2, 3, 4, 5, 6}, true, 1},
        {"areas 3 and 1, from area 4", {3, 1}, true, 4},
        {"area 2 without its settings and keys files", {2}, false, 2},
        {"area 1 entered twice", {1, 2, 1}, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MtiDevice held, direct;
        direct.dev->files->hold_erased_files = false;
        for (MtiDevice* d : {&held, &direct}) {
            build_device(*d);
            d->area(c.current);
            spit(d->at("in.mti"), sections.text(c.areas, c.area_files));
        }
        ASSERT_EQ(home_files(held.home.path), home_files(direct.home.path));
        for (MtiDevice* d : {&held, &direct}) {
            MtiResult r = d->transfer().load_file(d->at("in.mti"), MtiLoadMode::Full);
            ASSERT_EQ(r.code, END_OF_TX) << r.text;
            EXPECT_TRUE(d->host.checks.empty()) << d->host.checks.front();
            EXPECT_TRUE(d->dev->paths.held.empty());
        }
        const auto fh = home_files(held.home.path), fd = home_files(direct.home.path);
        for (const auto& [path, bytes] : fd) {
            auto it = fh.find(path);
            if (it == fh.end()) ADD_FAILURE() << path << " is missing";
            else EXPECT_TRUE(it->second == bytes) << path << " differs";
        }
        for (const auto& [path, bytes] : fh) EXPECT_TRUE(fd.count(path)) << path << " appeared";
        // And the device goes on in the same state.
        EXPECT_EQ(held.dev->globals.Area, c.current);
        EXPECT_STREQ(held.dev->files->area_name, direct.dev->files->area_name);
        EXPECT_EQ(held.dev->status.Volume, direct.dev->status.Volume);
        EXPECT_EQ(held.dev->files->keys.file_text(), direct.dev->files->keys.file_text());
        for (int db_area : {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_PAGE, DB_AREA_ACT, DB_AREA_IR})
            EXPECT_EQ(bytes_of(held.dev->db->AreaBytes(db_area)), bytes_of(direct.dev->db->AreaBytes(db_area)));
    }
}

// A read-only session saves nothing to its own directory, so the whole-device
// save must take the current area from memory before it leaves it.
TEST(MtiRoundTrip, AReadOnlySessionSavesTheCurrentAreaAsItIsInMemory) {
    MtiDevice a;
    build_device(a);
    a.area(3);
    a.dev->paths.read_only = true;
    a.dev->status.Volume.Set(7);  // not on disk: only the memory holds it
    ASSERT_EQ(load_vocab(*a.dev, "page 9 \"Unsaved\"\n  key 0 \"only in memory\"\n"), "");
    TempHome elsewhere;
    const fs::path file = elsewhere.path / "all.mti";
    ASSERT_TRUE(a.transfer().save_file(file, MtiSaveRequest{}).ok());
    EXPECT_EQ(a.dev->globals.Area, 3);

    MtiDevice b;
    ASSERT_EQ(b.transfer().load_file(file, MtiLoadMode::Full).code, END_OF_TX);
    EXPECT_TRUE(b.host.checks.empty()) << b.host.checks.front();
    b.area(3);
    EXPECT_EQ(b.dev->status.Volume, 7);
    EXPECT_STREQ(b.dev->pages->page_name(9), "Unsaved");
    for (int area : {1, 2, 4}) {
        b.area(area);
        EXPECT_EQ(b.dev->status.Volume, area + 2) << area;
        EXPECT_STREQ(b.dev->pages->page_name(5), ("Food " + std::to_string(area)).c_str());
    }
}

TEST(MtiRoundTrip, OneUserAreaGoesIntoAnotherWithItsPictures) {
    MtiDevice a;
    build_device(a);
    a.area(2);
    const fs::path file = a.at("area2.mti");
    MtiSaveRequest one;
    one.whole_device = false;
    one.area = 2;
    ASSERT_TRUE(a.transfer().save_file(file, one).ok());
    const std::string text = slurp(file);
    EXPECT_EQ(text.rfind("v350 1 LUMENTALKER\r\n", 0), 0u);

    // Into area 4 of a device whose area 1 has its own vocabulary.
    MtiDevice b;
    ASSERT_EQ(load_vocab(*b.dev, "page 5 \"Mine\"\n  key 0 \"keep me\"\n"), "");
    MtiResult r = b.transfer().load_file(file, MtiLoadMode::Area, 4);
    ASSERT_EQ(r.code, END_OF_TX) << r.text;
    EXPECT_EQ(b.dev->globals.Area, 1);
    EXPECT_STREQ(b.dev->pages->page_name(5), "Mine");
    b.area(4);
    for (int db_area : {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_PAGE, DB_AREA_ACT})
        EXPECT_EQ(bytes_of(a.dev->db->AreaBytes(db_area)), bytes_of(b.dev->db->AreaBytes(db_area))) << db_area;
    EXPECT_EQ(slurp(b.at("RSP/4/A07000000.WAV")), slurp(a.at("RSP/2/A07000000.WAV")));
    // The pictures its records name came along: the imported icon and the scene.
    EXPECT_EQ(slurp(b.dev->paths.map(IconLibrary::imported_picture_path("MYPIC"))),
              slurp(a.dev->paths.map(IconLibrary::imported_picture_path("MYPIC"))));
    EXPECT_TRUE(b.dev->icons->is_imported("MYPIC"));
    EXPECT_EQ(slurp(b.at("SCENES/BEACH.TWK")), slurp(a.at("SCENES/BEACH.TWK")));
    EXPECT_FALSE(fs::exists(b.at("SCENES/OTHER.TWK")));  // not used by the area

    // A whole-device file does not fit into one area.
    const fs::path all = a.at("all.mti");
    ASSERT_TRUE(a.transfer().save_file(all, MtiSaveRequest{}).ok());
    r = b.transfer().load_file(all, MtiLoadMode::Area, 3);
    EXPECT_EQ(r.code, MTI_MULTI_AREA);
    EXPECT_EQ(r.text_number, TXT_MTI_WHOLE);
}

TEST(MtiRoundTrip, PagesAndActivitiesImportUnderNewNumbers) {
    MtiDevice a;
    build_device(a);
    a.area(1);
    // One page, one activity, and several: each header kind.
    struct Case {
        std::vector<int> pages, activities;
        const char* header;
    } cases[] = {
        {{5}, {}, "v350 1 LUMENTALKER PAGE\r\n"},
        {{}, {7}, "v350 1 LUMENTALKER ACTIVITY\r\n"},
        {{5, 6}, {}, "v350 1 LUMENTALKER PAGES\r\n"},
        {{}, {7, 9}, "v350 1 LUMENTALKER ACTIVITIES\r\n"},
        {{5, 8}, {7}, "v350 1 LUMENTALKER PAGES/ACTIVITIES\r\n"},
    };
    for (const Case& c : cases) {
        MtiSaveRequest what;
        what.whole_device = false;
        what.pages = c.pages;
        what.activities = c.activities;
        MtiMemoryTransport t;
        ASSERT_TRUE(a.transfer().save(t, what).ok());
        EXPECT_EQ(t.data.rfind(c.header, 0), 0u) << c.header;
    }

    MtiSaveRequest what;
    what.whole_device = false;
    what.pages = {5, 8};
    what.activities = {7};
    const fs::path file = a.at("pa.mti");
    ASSERT_TRUE(a.transfer().save_file(file, what).ok());

    // The target already has pages 5 and 8 and activity 7 of its own.
    MtiDevice b;
    ASSERT_EQ(load_vocab(*b.dev, "page 5 \"Own five\"\n  key 0 \"own\"\npage 8 \"Own eight\"\n"
                                 "activity 7 \"Own seven\"\n  key 0 0 \"own act\"\ncounter page 20\n"),
              "");
    MtiResult r = b.transfer().load_file(file, MtiLoadMode::Pages);
    ASSERT_EQ(r.code, END_OF_TX) << r.text;
    EXPECT_EQ(r.skipped, 0);
    Pages& pages = *b.dev->pages;
    EXPECT_STREQ(pages.page_name(5), "Own five");
    EXPECT_STREQ(pages.page_name(8), "Own eight");
    EXPECT_STREQ(pages.page_name(21), "Food 1");  // new numbers after the counter
    EXPECT_STREQ(pages.page_name(22), "Beach");
    unsigned char* msg = nullptr;
    char icon[ICON_BUF], label[LABEL_BUF];
    int flag = 0, colour = 0;
    ASSERT_EQ(pages.PageGetKey(21, 0, &msg, icon, label, &flag, &colour), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(msg), 5), "apple");
    EXPECT_STREQ(icon, "APPLE");
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(colour, 3);
    b.dev->buffers->buffer_free(&msg);
    EXPECT_TRUE(pages.PageKeyHidden(21, 0x23));
    uint8_t scene[PAGE_SCENE_BYTES];
    ASSERT_EQ(pages.PageGetHeader(22, nullptr, nullptr, scene), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scene) + 2), "BEACH");
    // Its recording follows the page to its new number.
    EXPECT_EQ(slurp(b.at("RSP/1/P150000.WAV")), slurp(a.at("RSP/1/P050000.WAV")));
    EXPECT_FALSE(fs::exists(b.at("RSP/1/P050000.WAV")));

    // Activity 7 was taken: the import has a new number, listed, with its keys and marks.
    Activities& acts = *b.dev->activities;
    const int own = acts.activity_find("Own seven"), imported = acts.activity_find("Animals");
    EXPECT_EQ(own, 7);
    ASSERT_GE(imported, 0);
    EXPECT_NE(imported, 7);
    EXPECT_GE(acts.activity_position(imported), 0);
    EXPECT_EQ(acts.activity_frame_count(imported), 3);
    EXPECT_EQ(acts.activity_key_marked(imported, 0, 6), 1);
    msg = nullptr;
    ASSERT_EQ(acts.activity_key_message(imported, 2, 6, &msg, nullptr, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(msg), 3), "cat");
    b.dev->buffers->buffer_free(&msg);
    char name[] = "A07000000.WAV";
    std::snprintf(name, sizeof name, "A%02X%02X0000.WAV", imported & 0x3F, imported >> 6);
    EXPECT_EQ(slurp(b.at(std::string("RSP/1/") + name)), slurp(a.at("RSP/1/A07000000.WAV")));
    EXPECT_TRUE(b.dev->db->images_consistent());

    // A vocabulary file is no page file.
    const fs::path all = a.at("all.mti");
    ASSERT_TRUE(a.transfer().save_file(all, MtiSaveRequest{}).ok());
    r = b.transfer().load_file(all, MtiLoadMode::Pages);
    EXPECT_EQ(r.code, MTI_NOT_PAGES);
    EXPECT_EQ(r.text_number, TXT_MTI_NOT_PAGES);
}

}  // namespace
}  // namespace lt::test
