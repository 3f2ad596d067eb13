// Open boards: hand-written board files and packages imported into a user
// area, broken ones refused with the area as it was, and what we export
// checked against the format's required members.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/device.h"
#include "core/texts.h"
#include "core/paths.h"
#include "dbase/database.h"
#include "menus/settings.h"
#include "mti/obf_exchange.h"
#include "mti/obf_zip.h"
#include "screen/icon_library.h"
#include "screen/palette.h"
#include "speech/speech.h"
#include "support/files_fixture.h"
#include "support/test_host.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

// Fixture boards and folders are read from the source tree, so the test runs the same from any
// build directory.
const fs::path kFixtures = fs::path(LT_SOURCE_DIR) / "tests" / "mti" / "obf";

// What PageGetKey gave back for one key; present is set only when a non-empty message came back,
// so an empty message and a missing key both read as not present.
struct Key {
    std::string message, icon, label;
    int flag = 0, colour = 0;
    bool present = false;
};

// A fresh device on a temporary home. The members are declared so that home and host are built
// before dev and destroyed after it, since dev is made from both.
struct ObfDevice {
    TempHome home;
    TestHost host;
    std::unique_ptr<Device> dev;
    ObfDevice() { dev = std::make_unique<Device>(host, home.path); }
    BoardResult import(const fs::path& p) { return dev->boards->import_file(p.string()); }
    // Returns a negative value when no page has that name, which the memory-full test relies on.
    int page(const std::string& name) { return dev->pages->page_find(name.c_str()); }
    Key key(int page, int code) {
        Key k;
        unsigned char* msg = nullptr;
        char icon[ICON_BUF] = {}, label[LABEL_BUF] = {};
        // The return value is the message length; the message buffer is handed back through msg
        // and has to go back through buffer_free, which happens even when the length is zero.
        const int n = dev->pages->PageGetKey(page, code, &msg, icon, label, &k.flag, &k.colour);
        if (n > 0 && msg) k.message.assign(reinterpret_cast<char*>(msg), size_t(n)), k.present = true;
        if (msg) dev->buffers->buffer_free(&msg);
        k.icon = icon;
        k.label = label;
        return k;
    }
    // A byte copy of the whole page area, so a failed import can be checked for leaving not one
    // byte changed.
    std::vector<uint8_t> page_area() {
        auto b = dev->db->AreaBytes(DB_AREA_PAGE);
        return {b.begin(), b.end()};
    }
    fs::path recording(int page, int code) {
        // The recording name is built from three bytes: the low six bits of the page, the
        // remaining bits, then the key code. For example, page 70 gives 6, 1 and the code.
        const uint8_t c[3] = {uint8_t(page & 0x3F), uint8_t(page >> 6), uint8_t(code)};
        return dev->paths.map(dev->speech->file_name(c, 3, 'P'));
    }
};

// Builds the message a function key is expected to hold: the 0xA4 byte, then the function number
// as one byte, then the argument in brackets if one is given. For example, fn(140, "Food") is
// those two bytes followed by "(Food)".
std::string fn(int f, const std::string& arg = "") {
    std::string s{char(0xA4), char(f)};
    if (!arg.empty()) s += "(" + arg + ")";
    return s;
}

// A short 16-bit mono wave at 22050 samples/s.
std::string wave(size_t samples) {
    // The RIFF size counts everything after its own field: the 36 bytes of the rest of the header
    // plus two bytes per sample.
    std::string s = "RIFF";
    auto p32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF); };
    auto p16 = [&](uint32_t v) { for (int i = 0; i < 2; ++i) s += char((v >> (8 * i)) & 0xFF); };
    p32(uint32_t(36 + samples * 2));
    s += "WAVEfmt ";
    // fmt chunk of 16 bytes, PCM, one channel, 22050 samples/s, 44100 bytes/s (two bytes a
    // sample), block of 2, 16 bits. wave(4410) is thus 0.2 s.
    p32(16), p16(1), p16(1), p32(22050), p32(44100), p16(2), p16(16);
    s += "data";
    p32(uint32_t(samples * 2));
    // A sawtooth from -15000 up to 14400 in steps of 600, repeating every 50 samples, so the sound
    // is not silence.
    for (size_t i = 0; i < samples; ++i) p16(uint16_t(int16_t((i % 50) * 600 - 15000)));
    return s;
}

// The files of a fixture folder (and extra entries) as a package.
fs::path package(const fs::path& out, const fs::path& dir, std::vector<std::pair<std::string, std::string>> extra = {}) {
    // Every regular file under dir goes in under its path relative to dir, with forward slashes,
    // then the extra entries. An empty dir adds only the extras, which lets a case build a package
    // with no manifest or with a bad entry.
    std::vector<std::pair<std::string, std::string>> entries;
    if (!dir.empty())
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) entries.emplace_back(fs::relative(e.path(), dir).generic_string(), slurp(e.path()));
    for (auto& x : extra) entries.push_back(std::move(x));
    std::string zip, error;
    // A failed write is reported but does not stop the test; the file is still written from
    // whatever zip holds.
    EXPECT_TRUE(zip_write_all(entries, zip, error)) << error;
    spit(out, zip);
    return out;
}

// True when any note contains part as a substring, so a test can pin the key words of a note
// without its whole wording.
bool has_note(const BoardResult& r, const std::string& part) {
    for (const std::string& n : r.notes)
        if (n.find(part) != std::string::npos) return true;
    return false;
}

// Both the fixed summary lines and the error reasons are written in the device language, here
// Spanish.
TEST(ObfImport, TheSummaryAndItsReasonsFollowTheDeviceLanguage) {
    ObfDevice d;
    d.dev->texts->set_language(LANG_SPANISH);
    const BoardResult missing = d.import(d.home.path / "missing.obf");
    EXPECT_EQ(missing.summary(*d.dev, true),
              (std::vector<std::string>{"no se importó", "error: no se puede abrir missing.obf"}));
    // The explicit length of 15 keeps the whole text: it opens with the ZIP local header signature
    // but is not a ZIP archive.
    spit(d.home.path / "junk.obz", std::string("PK\x03\x04 not really", 15));
    const BoardResult junk = d.import(d.home.path / "junk.obz");
    // A prefix check: the reason after the opening bracket is not pinned.
    EXPECT_EQ(junk.error.rfind("junk.obz: el paquete no es un archivo ZIP (", 0), 0u) << junk.error;
    const BoardResult r = d.import(kFixtures / "minimal.obf");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.summary(*d.dev, true)[0], "importado: 1 tableros, 2 botones, 0 imágenes, 0 sonidos");
}

TEST(ObfImport, MinimalBoard) {
    ObfDevice d;
    const BoardResult r = d.import(kFixtures / "minimal.obf");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.summary(*d.dev, true)[0], "imported: 1 boards, 2 buttons, 0 pictures, 0 sounds");
    const int p = d.page("Greetings");
    // User pages start at FIRST_USER_PAGE, so a smaller result means the board did not land in the
    // user area.
    ASSERT_GE(p, FIRST_USER_PAGE);
    int type = 0;
    char name[LABEL_BUF];
    ASSERT_EQ(d.dev->pages->PageGetHeader(p, &type, name, nullptr), 1);
    EXPECT_EQ(type, 4);  // 1 x 2 fits the 2 x 2 layout
    EXPECT_EQ(d.key(p, 0).message, "hello ");
    EXPECT_EQ(d.key(p, 0).label, "hello");
    EXPECT_EQ(d.key(p, 1).message, "goodbye, see you ");
    EXPECT_EQ(d.key(p, 1).label, "bye");
    // The only board imported becomes the home page, and the device is not left in COMM_MODE.
    EXPECT_EQ(int(d.dev->status.HomePage), p);
    EXPECT_NE(int(d.dev->status.SpCom), COMM_MODE);
}

TEST(ObfImport, TwoLinkedBoardsWithPicturesAndASound) {
    ObfDevice d;
    // The sound is added as an extra entry rather than kept as a fixture file, so the package
    // holds a real wave built by wave().
    const fs::path obz = package(d.home.path / "linked.obz", kFixtures / "linked", {{"sounds/yum.wav", wave(4410)}});
    const BoardResult r = d.import(obz);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.boards, 2);
    EXPECT_EQ(r.pictures, 2);
    EXPECT_EQ(r.sounds, 1);
    // Notes do not fail an import: a network picture and a link to an absent board are each
    // reported and the rest goes on.
    EXPECT_TRUE(has_note(r, "https://example.com/web.png is on the network"));
    EXPECT_TRUE(has_note(r, "\"Zoo\" on Home: its link to a board not in the package was left out"));
    const int home = d.page("Home"), food = d.page("Food");
    ASSERT_GE(home, FIRST_USER_PAGE);
    ASSERT_GE(food, FIRST_USER_PAGE);
    EXPECT_EQ(int(d.dev->status.HomePage), home);
    // Food is the last page the import took, so the next free page follows it directly.
    EXPECT_EQ(d.dev->pages->PageNextFree(false), food + 1);
    // Home: 2 x 4.
    EXPECT_EQ(d.key(home, 0).message, "I ");
    EXPECT_EQ(d.key(home, 1).icon, "WANT");          // the embedded picture, named by the label
    EXPECT_EQ(d.key(home, 2).message, fn(140, "Food"));
    EXPECT_EQ(d.key(home, 3).message, "Zoo ");       // the link to the missing board left out: it says its label
    EXPECT_EQ(d.key(home, 3).label, "Zoo");
    // Keys on the second grid row are addressed from 16, so 16 + 1 is its second key.
    EXPECT_EQ(d.key(home, 16 + 1).message, fn(58));  // :clear
    EXPECT_EQ(d.key(home, 16 + 2).message, fn(82));  // :speak
    EXPECT_TRUE(d.dev->pages->PageKeyHidden(home, 16 + 3));
    // The key colour is the one nearest the CSS colour the fixture gives the button.
    EXPECT_EQ(d.key(home, 2).colour, key_colour_for_css("rgb(170, 204, 255)"));
    // Food: 2 x 2, a picture file from the package and a sound.
    const Key apple = d.key(food, 0);
    EXPECT_EQ(apple.message, "apple ");
    EXPECT_EQ(apple.icon, "APPLE");
    // The key that was given a sound has bit 0 of its flag set.
    EXPECT_EQ(apple.flag & 1, 1);
    const std::string rec = slurp(d.recording(food, 0));
    ASSERT_GT(rec.size(), 60u);
    EXPECT_EQ(rec.substr(0, 4), "RIFF");
    // The recording is stored in another form than the 22050 samples/s PCM it came in as: the
    // format code at byte 20 and the rate at bytes 24 and 25 say so.
    EXPECT_EQ(uint8_t(rec[20]), 6);                        // A-law
    EXPECT_EQ(uint8_t(rec[24]) | uint8_t(rec[25]) << 8, 11025);
    EXPECT_EQ(d.key(food, 1).message, fn(133));            // :home
    EXPECT_EQ(d.key(food, 16).message, fn(57));            // :backspace
    EXPECT_EQ(d.key(food, 17).message, "a");               // spelled: no blank after it
    // The pictures are icons the library draws.
    for (const char* icon : {"WANT", "APPLE"}) {
        // Each picture must be both on the imported list and drawable at the large size.
        EXPECT_TRUE(d.dev->icons->is_imported(icon)) << icon;
        QImage img;
        EXPECT_TRUE(d.dev->icons->render_icon8(icon, ICON_SIZE_LARGE, 0, img)) << icon;
    }
    // A second import: new names, links follow them, the home page stays.
    const BoardResult again = d.import(obz);
    ASSERT_TRUE(again.ok) << again.error;
    const int home2 = d.page("Home 2");
    ASSERT_GE(home2, FIRST_USER_PAGE);
    EXPECT_EQ(d.key(home2, 2).message, fn(140, "Food 2"));
    EXPECT_EQ(d.key(home2, 1).icon, "WANT2");
    EXPECT_EQ(int(d.dev->status.HomePage), home);
    EXPECT_TRUE(has_note(again, "the home page stays Home"));
}

TEST(ObfImport, GridThatFitsNoLayoutReportsWhatIsLeftOut) {
    ObfDevice d;
    const BoardResult r = d.import(kFixtures / "bigboard.obf");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.buttons, 2);
    // The page name is matched exactly as the import forms it from the board.
    const int p = d.page("Big  6 x 9");
    ASSERT_GE(p, FIRST_USER_PAGE);
    EXPECT_EQ(d.key(p, 0).message, "one ");
    // 0x23 is 2 * 16 + 3, the fourth key of the third row.
    EXPECT_EQ(d.key(p, 0x23).message, "three ");
    for (const char* lost : {"\"nine\"", "\"sixth row\"", "\"not on the grid\""})
        EXPECT_TRUE(has_note(r, std::string("button ") + lost + " on Big (6 x 9): no place for it on a 5 x 8 page"))
            << lost;
    // Exactly the three buttons that did not fit are reported, and nothing else.
    EXPECT_EQ(r.notes.size(), 3u);
}

// Each broken input must fail with its own reason and leave the page area exactly as the earlier
// good import left it.
TEST(ObfImport, BrokenInputsLeaveTheAreaAsItWas) {
    ObfDevice d;
    ASSERT_TRUE(d.import(kFixtures / "minimal.obf").ok);
    const std::vector<uint8_t> before = d.page_area();
    const fs::path fixtures = kFixtures / "linked";
    const std::string home_board = slurp(fixtures / "boards" / "home.obf");
    const std::string manifest = slurp(fixtures / "manifest.json");
    // A manifest with only the home board next to it, enough to reach the manifest checks.
    auto with_manifest = [&](const std::string& m) {
        return std::vector<std::pair<std::string, std::string>>{{"manifest.json", m}, {"boards/home.obf", home_board}};
    };
    std::string replaced = manifest;
    // 18 is the length of "images/apple.svg" with its two quotes, so only that path is swapped for
    // one that climbs out.
    replaced.replace(replaced.find("\"images/apple.svg\""), 18, "\"../../evil.svg\"");
    struct Case {
        std::string name;
        fs::path file;
        std::string error;
    } cases[] = {
        {"invalid JSON", kFixtures / "invalid.obf", "invalid.obf is not valid JSON"},
        {"no manifest", package(d.home.path / "nomanifest.obz", {}, {{"boards/home.obf", home_board}}),
         "nomanifest.obz has no manifest.json"},
        {"manifest path with ..", package(d.home.path / "dots.obz", {}, with_manifest(replaced)),
         "the path \"../../evil.svg\" leaves the package"},
        {"entry path with ..", package(d.home.path / "entry.obz", {}, {{"../outside.txt", "x"}}),
         "the package entry \"../outside.txt\" would leave the package"},
        {"missing board", package(d.home.path / "missing.obz", {}, with_manifest(manifest)),
         "manifest.json names the board file boards/food.obf, which the package lacks"},
        {"ZIP bomb", package(d.home.path / "bomb.obz", {}, {{"manifest.json", manifest}, {"boards/home.obf", std::string(65u << 20, ' ') + home_board}}),
         "the package entry \"boards/home.obf\" unpacks to more than the limit"},
        {"not a package", [&] {
             spit(d.home.path / "junk.obz", std::string("PK\x03\x04 not really", 15));
             return d.home.path / "junk.obz";
         }(),
         "junk.obz: the package is not a ZIP file"},
    };
    // Besides the expected reason, the last summary line must be the error itself and the area
    // must be unchanged byte for byte.
    for (const Case& c : cases) {
        const BoardResult r = d.import(c.file);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(r.summary(*d.dev, true).back(), "error: " + r.error);
        EXPECT_EQ(d.page_area(), before) << c.name;
    }
    // Nothing was written outside the program directory. (Other tests make
    // and remove folders beside it at the same time, so look for the names.)
    for (fs::path dir = d.home.path; dir != dir.parent_path(); dir = dir.parent_path())
        for (const char* name : {"evil.svg", "outside.txt"}) EXPECT_FALSE(fs::exists(dir / name)) << dir / name;
    // No broken input leaves an imported icon behind.
    EXPECT_TRUE(d.dev->icons->imported_icons().empty());
}

// A package that fills the vocabulary memory half way through is taken back
// whole: pages, keys, pictures, recordings and the icon list.
TEST(ObfImport, AFullMemoryTakesEverythingBack) {
    // The fixture is imported first so there is something to keep: page area, home page and icon
    // list must all come back to their state after it.
    ObfDevice d;
    ASSERT_TRUE(d.import(kFixtures / "minimal.obf").ok);
    const std::vector<uint8_t> before = d.page_area();
    const int home_before = d.dev->status.HomePage;
    std::string boards = "{";
    std::vector<std::pair<std::string, std::string>> entries{{"sounds/yum.wav", wave(2000)},
                                                             {"images/apple.svg", slurp(kFixtures / "linked/images/apple.svg")}};
    // Six boards of 30 buttons, each with a 7000-byte vocalization, or 1,260,000 bytes of
    // messages, plus a picture and a sound on every button, fill the memory before the import is
    // done.
    for (int b = 0; b < 6; ++b) {
        std::string json = "{\"format\": \"open-board-0.1\", \"id\": \"b" + std::to_string(b) +
                           "\", \"locale\": \"en\", \"name\": \"Long " + std::to_string(b) + "\", \"buttons\": [";
        std::string order = "[";
        for (int k = 0; k < 30; ++k) {
            json += std::string(k ? "," : "") + "{\"id\": \"k" + std::to_string(k) + "\", \"label\": \"w\", \"vocalization\": \"" +
                    std::string(7000, 'a' + char(k % 26)) + "\", \"image_id\": \"apple\", \"sound_id\": \"yum\"}";
            // A new row opens before every sixth id: k = 0 opens the first, and k = 6, 12, 18 and
            // 24 close one row and open the next, giving 5 rows of 6.
            order += std::string(k % 6 ? "," : (k ? "],[" : "[")) + "\"k" + std::to_string(k) + "\"";
        }
        order += "]]";
        json += "], \"grid\": {\"rows\": 5, \"columns\": 6, \"order\": " + order +
                "}, \"images\": [{\"id\": \"apple\", \"content_type\": \"image/svg+xml\", \"path\": \"images/apple.svg\"}],"
                " \"sounds\": [{\"id\": \"yum\", \"content_type\": \"audio/wav\", \"path\": \"sounds/yum.wav\"}]}";
        entries.emplace_back("boards/b" + std::to_string(b) + ".obf", json);
        boards += std::string(b ? "," : "") + "\"b" + std::to_string(b) + "\": \"boards/b" + std::to_string(b) + ".obf\"";
    }
    entries.emplace_back("manifest.json", "{\"format\": \"open-board-0.1\", \"root\": \"boards/b0.obf\", \"paths\": {\"boards\": " +
                                              boards + "}}}");
    const BoardResult r = d.import(package(d.home.path / "big.obz", {}, entries));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Memory is full! Delete some vocabulary and try again.");
    EXPECT_EQ(d.page_area(), before);
    EXPECT_EQ(int(d.dev->status.HomePage), home_before);
    EXPECT_LT(d.page("Long 0"), 0);
    // The icon folder and the recordings folder are gone too, so the rollback removes files as
    // well as the area entries.
    EXPECT_FALSE(fs::exists(d.home.path / "ICONS" / "A"));
    EXPECT_FALSE(fs::exists(d.home.path / "RSP"));
    EXPECT_TRUE(d.dev->icons->imported_icons().empty());
}

// Fill colours are compared rather than indices, so two indices sharing one fill still pass.
TEST(ObfColours, EveryKeyColourComesBackAsItself) {
    for (int k = 0; k < KEY_COLOURS; ++k)
        EXPECT_EQ(key_fill_colour(key_colour_for_css(css_for_key_colour(k))), key_fill_colour(k)) << k;
    EXPECT_EQ(key_colour_for_css("#fff"), key_colour_for_css("rgb(255,255,255)"));
    // The alpha part is dropped: half-transparent white maps like opaque white.
    EXPECT_EQ(key_colour_for_css("rgba(255, 255, 255, 0.5)"), key_colour_for_css("#ffffff"));
    // Text that is not a colour gives -1.
    EXPECT_EQ(key_colour_for_css("blue-ish"), -1);
}

TEST(ObfLayouts, NearestLayoutForAGrid) {
    struct Case {
        int rows, cols, type, offset;
    } cases[] = {{1, 1, 4, 0}, {2, 2, 4, 0}, {1, 3, 2, 0}, {2, 4, 2, 0}, {3, 3, 3, 0},
                 {3, 5, 3, 0}, {3, 6, 1, 1}, {4, 8, 1, 1}, {5, 8, 1, 0}, {7, 12, 1, 0}};
    for (const Case& c : cases) {
        // off starts at -1 so a case where the offset is never written fails.
        int off = -1;
        EXPECT_EQ(board_layout_for_grid(c.rows, c.cols, &off), c.type) << c.rows << " x " << c.cols;
        EXPECT_EQ(off, c.offset) << c.rows << " x " << c.cols;
    }
}

TEST(ObfExport, WhatWeWriteHasTheRequiredMembers) {
    ObfDevice d;
    ASSERT_TRUE(d.import(package(d.home.path / "linked.obz", kFixtures / "linked", {{"sounds/yum.wav", wave(4410)}})).ok);
    const fs::path out = d.home.path / "out.obz";
    // An empty page list exports the whole area as a package; its boards are named
    // page-<number>.obf, as used below.
    const BoardResult r = d.dev->boards->export_file(out.string(), {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.boards, 2);
    EXPECT_EQ(r.sounds, 1);
    std::map<std::string, std::string> files;
    std::string error;
    ASSERT_TRUE(zip_read_all(slurp(out), files, error)) << error;
    EXPECT_EQ(check_manifest_json(files["manifest.json"]), "");
    int boards = 0;
    for (const auto& [name, bytes] : files)
        if (name.rfind("boards/", 0) == 0) {
            ++boards;
            EXPECT_EQ(check_board_json(bytes), "") << name;
        }
    EXPECT_EQ(boards, 2);
    const std::string home = files["boards/page-" + std::to_string(d.page("Home")) + ".obf"];
    EXPECT_NE(home.find("\"load_board\""), std::string::npos);
    EXPECT_NE(home.find("\":clear\""), std::string::npos);
    EXPECT_NE(home.find("\"locale\": \"en\""), std::string::npos);
    // One page as a board file: pictures and sounds embedded.
    const fs::path one = d.home.path / "food.obf";
    const BoardResult r1 = d.dev->boards->export_file(one.string(), {"Food"});
    ASSERT_TRUE(r1.ok) << r1.error;
    const std::string food = slurp(one);
    EXPECT_EQ(check_board_json(food), "");
    EXPECT_NE(food.find("data:image/png;base64,"), std::string::npos);
    EXPECT_NE(food.find("data:audio/wav;base64,"), std::string::npos);
    // An .obf target holds one board, so the whole area cannot go into it.
    EXPECT_FALSE(d.dev->boards->export_file(one.string(), {}).ok);  // two pages do not go in one board file
    EXPECT_EQ(d.dev->boards->export_file(one.string(), {"Nowhere"}).error, "there is no page named Nowhere");
    // The checker finds faults.
    std::string bad = food;
    // 8 is the length of "locale" with its quotes, so the member is renamed and the board counts
    // as having no locale.
    bad.replace(bad.find("\"locale\""), 8, "\"lokale\"");
    EXPECT_EQ(check_board_json(bad), "no locale");
    // Cell "b" names no button in the buttons list.
    EXPECT_EQ(check_board_json("{\"format\": \"open-board-0.1\", \"id\": \"1\", \"locale\": \"en\", \"name\": \"x\","
                               " \"buttons\": [{\"id\": \"a\"}], \"grid\": {\"rows\": 1, \"columns\": 2, \"order\": [[\"a\", \"b\"]]},"
                               " \"images\": [], \"sounds\": []}"),
              "a grid cell names no button");
    // A root path that climbs out of the package is reported as no root at all.
    EXPECT_EQ(check_manifest_json("{\"format\": \"open-board-0.1\", \"root\": \"../x.obf\", \"paths\": {\"boards\": {}}}"), "no root");
}

TEST(ObfZip, LimitsOnCountAndTotal) {
    std::vector<std::pair<std::string, std::string>> entries;
    // Five entries of 1000 bytes each.
    for (int i = 0; i < 5; ++i) entries.emplace_back("f" + std::to_string(i), std::string(1000, 'x'));
    std::string zip, error;
    ASSERT_TRUE(zip_write_all(entries, zip, error));
    std::map<std::string, std::string> files;
    EXPECT_TRUE(zip_read_all(zip, files, error));
    EXPECT_EQ(files.size(), 5u);
    ZipLimits few;
    few.max_entries = 4;
    EXPECT_FALSE(zip_read_all(zip, files, error, few));
    EXPECT_EQ(error, "the package holds more than 4 files");
    // A refused package leaves the map empty, not half filled.
    EXPECT_TRUE(files.empty());
    ZipLimits small;
    small.max_total = 4500;
    // f0 to f3 come to 4000 bytes; f4 would make 5000, over 4500, so it is the entry named.
    EXPECT_FALSE(zip_read_all(zip, files, error, small));
    EXPECT_EQ(error, "the package entry \"f4\" unpacks to more than the limit");
    // Each of these is refused: a parent step, an absolute path, a drive letter, a backslash, a
    // dot step, an empty step and the empty path.
    for (const char* p : {"a/../b", "/abs", "c:/x", "a\\b", "./a", "a//b", ""}) EXPECT_FALSE(package_path_safe(p)) << p;
    EXPECT_TRUE(package_path_safe("boards/home.obf"));
}

}  // namespace
}  // namespace lt::test

namespace lt::test {
namespace {

const fs::path kApp = fs::path(LT_BINARY_DIR) / "src" / "app" / "lumentalker";

// Runs the built program with stderr folded into out and returns its exit code, or -1 when popen
// fails or the program did not exit normally.
int run_app(const std::string& args, std::string& out) {
    // The offscreen platform lets the GUI program run with no display.
    const std::string cmd = "QT_QPA_PLATFORM=offscreen " + kApp.string() + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    out.clear();
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ObfCommandLine, ImportsExportsAndSaysHowItWent) {
    if (!fs::exists(kApp)) GTEST_SKIP() << "the application is not built";
    TempHome home;
    const std::string h = "--home " + home.path.string();
    std::string out;
    EXPECT_EQ(run_app(h + " --import-obf " + (kFixtures / "minimal.obf").string() + " --area 5", out), 0) << out;
    EXPECT_EQ(out, "imported: 1 boards, 2 buttons, 0 pictures, 0 sounds\n");
    // The page file of area 5 must now contain the board name.
    EXPECT_NE(slurp(PathMapper(home.path).map("VOC\\PAGE.5")).find("Greetings"), std::string::npos);
    const fs::path one = home.path / "one.obf";
    EXPECT_EQ(run_app(h + " --export-obf " + one.string() + " --area 5 --pages Greetings", out), 0) << out;
    EXPECT_EQ(out, "exported: 1 boards, 2 buttons, 0 pictures, 0 sounds\n");
    EXPECT_EQ(check_board_json(slurp(one)), "");
    // A grid too big: imported, with what was left out.
    EXPECT_EQ(run_app(h + " --import-obf " + (kFixtures / "bigboard.obf").string() + " --area 5", out), 0) << out;
    EXPECT_NE(out.find("skipped: button \"nine\" on Big (6 x 9): no place for it on a 5 x 8 page\n"), std::string::npos)
        << out;
    // Failures: the error and a non-zero exit.
    EXPECT_EQ(run_app(h + " --import-obf " + (kFixtures / "invalid.obf").string(), out), 1);
    EXPECT_EQ(out.rfind("not imported\nerror: invalid.obf is not valid JSON", 0), 0u) << out;
    EXPECT_EQ(run_app(h + " --export-obf " + one.string() + " --area 6", out), 1);
    EXPECT_EQ(out, "not exported\nerror: this user area has no pages\n");
    // --pages alone, and an import together with a second action, exit with 2 rather than 1.
    EXPECT_EQ(run_app(h + " --pages Home", out), 2);
    EXPECT_EQ(run_app(h + " --import-obf x.obf --load-mti y.mti", out), 2);
}

}  // namespace
}  // namespace lt::test

#include "support/headless_device.h"

namespace lt::test {
namespace {

// File -> Import Boards... as the menu runs it: the file dialog's answer, then
// the summary in a message box; a cancelled dialog changes nothing.
TEST(ObfMenu, ImportBoardsThroughTheFileDialog) {
    HeadlessDevice hd;
    // An empty script starts the device with no user pages, which are the bytes kept below.
    hd.run("");
    const std::vector<uint8_t> empty(hd.dev->db->AreaBytes(DB_AREA_PAGE).begin(), hd.dev->db->AreaBytes(DB_AREA_PAGE).end());
    // No file answer is queued, so the dialog counts as cancelled and the area must stay the same.
    hd.run("pc ImportBoards\n");
    EXPECT_EQ(std::vector<uint8_t>(hd.dev->db->AreaBytes(DB_AREA_PAGE).begin(), hd.dev->db->AreaBytes(DB_AREA_PAGE).end()),
              empty);
    // The file line is the dialog's answer, read by the ImportBoards that follows.
    hd.run("file " + (kFixtures / "minimal.obf").string() + "\npc ImportBoards\nkey 1\n");
    const int p = hd.dev->pages->page_find("Greetings");
    ASSERT_GE(p, FIRST_USER_PAGE);
    // After the import the device is on the new page, so the next key 1 presses that page's second
    // key.
    EXPECT_EQ(hd.dev->pages->current_page(), p);
    const std::vector<std::string> said = hd.run("key 1\n");
    EXPECT_NE(std::find(said.begin(), said.end(), "output PAG goodbye, see you "), said.end());
}

}  // namespace
}  // namespace lt::test
