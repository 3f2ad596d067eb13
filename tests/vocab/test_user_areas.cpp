// User areas: names, switching with the vocabulary kept per area, the
// "Maps.def" reader, and the default vocabulary the first start opens on.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/buffers.h"
#include "core/main_loop.h"
#include "core/paths.h"
#include "core/seams.h"
#include "menus/settings_files.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "support/headless_device.h"
#include "mti/transfer.h"
#include "vocab/pages.h"
#include "vocab/user_areas.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

// Each test gets a fresh headless device; `dev` and `areas` are references into it and are
// initialised after `hd` because members are built in declaration order.
struct AreasTest : ::testing::Test {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    UserAreas& areas = *dev.areas;

    // True only when the semacode lookup returns a positive length and the stored text equals
    // `want` exactly, so a key whose text differs counts as absent; the buffer is freed on both
    // paths.
    bool has(const char* key, const char* want) {
        unsigned char* msg = nullptr;
        int n = dev.db->DbGet(DB_AREA_SEMACODE, reinterpret_cast<const uint8_t*>(key), int(std::strlen(key)), &msg,
                              nullptr, nullptr, nullptr, nullptr);
        bool ok = n > 0 && msg && std::string(reinterpret_cast<char*>(msg)) == want;
        dev.buffers->buffer_free(&msg);
        return ok;
    }
    // Stores `key` → `text` in the semacode area of the current user area, failing the test on any
    // result but DB_OK, then sets the semacode dirty flag alongside the add.
    void add(const char* key, const char* text) {
        ASSERT_EQ(dev.db->DbAdd(DB_AREA_SEMACODE, reinterpret_cast<const uint8_t*>(key), int(std::strlen(key)),
                                reinterpret_cast<const uint8_t*>(text), int(std::strlen(text)), "", "", 0, 0),
                  DB_OK);
        dev.db->dirty.semacode = true;
    }
};

// Unnamed areas report "Area n"; a null or empty name falls back to the same default, and naming
// the current area also updates the files module's `area_name`.
TEST_F(AreasTest, NamesDefaultCutAndStoredPerArea) {
    // Area 1 is made current so that the last case, which names area 1, shows up in `area_name`.
    dev.globals.Area.Set(1);
    EXPECT_EQ(areas.AreaGetName(3), "Area 3");  // never named
    struct Case {
        int area;
        const char* name;
        const char* want;
    } cases[] = {
        {2, "Kitchen", "Kitchen"},
        {4, nullptr, "Area 4"},
        {5, "", "Area 5"},
        {1, "Current area name here", "Current area name here"},
    };
    // AreaSetName accepts every case, including null and empty names; the streamed area number
    // tells which case failed.
    for (const Case& c : cases) {
        EXPECT_TRUE(areas.AreaSetName(c.area, c.name));
        EXPECT_EQ(areas.AreaGetName(c.area), c.want) << c.area;
    }
    EXPECT_STREQ(dev.files->area_name, "Current area name here");

    // Thirty characters: an internal error, then the first 25 are kept.
    const std::string before = hd.out.str();
    // 30 characters in, 25 kept: "A" through "Y", with "Z1234" dropped.
    EXPECT_TRUE(areas.AreaSetName(6, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"));
    EXPECT_EQ(areas.AreaGetName(6), "ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_NE(hd.out.str().find("check", before.size()), std::string::npos);
}

// Each area keeps its own vocabulary: a key added in area 1 is gone in area 2 and back after
// returning to area 1.
TEST_F(AreasTest, SwitchingSavesTheAreaAndLoadsTheOther) {
    dev.globals.Area.Set(1);
    areas.AreaSetName(1, "First");
    add("\x01\x02", "hello ");
    ASSERT_TRUE(areas.AreaSwitch(2, false));
    EXPECT_EQ(int(dev.globals.Area), 2);
    EXPECT_FALSE(has("\x01\x02", "hello "));  // area 2 starts empty
    EXPECT_STREQ(dev.files->area_name, "Area 2");
    add("\x03", "goodbye ");
    areas.AreaSetName(2, "Second");

    // AreaSwitchByName returns the number of the area whose name matches and makes it current.
    ASSERT_EQ(areas.AreaSwitchByName("First"), 1);
    EXPECT_TRUE(has("\x01\x02", "hello "));
    EXPECT_FALSE(has("\x03", "goodbye "));
    EXPECT_STREQ(dev.files->area_name, "First");

    ASSERT_EQ(areas.AreaSwitchByName("Second"), 2);
    EXPECT_TRUE(has("\x03", "goodbye "));
    // An unknown name returns 0 and leaves the current area as it was.
    EXPECT_EQ(areas.AreaSwitchByName("Nobody"), 0);
    EXPECT_EQ(int(dev.globals.Area), 2);
}

// A map in Maps.def takes four lines (set name, button text, key count, preload area). A ";" line
// and a blank line add nothing. The #IFDEVICE block is dropped and the #IFPC block is kept, so
// DEVONLY never appears.
TEST_F(AreasTest, MapsDefConditionsCategoriesAndCompanions) {
    const char* text =
        "; stock vocabularies\r\n"
        "StartInArea=2\r\n"
        "StartInArea=9\r\n"
        "#IFDEVICE\r\n"
        "DEVONLY\r\nDevice only\r\n32\r\n0\r\n"
        "#ENDIF\r\n"
        "#IFPC\r\n"
        "#CATEGORY Beginners\r\n"
        "START15\r\nFifteen\r\n15\r\n2\r\n"
        "WORDS\r\nloadwith START15\r\n32\r\n0\r\n"
        "#ENDIF\r\n"
        "HIDDEN\r\nnobutton\r\n8\r\n0\r\n"
        "#ENDCAT\r\n"
        "\r\n"
        "CORE32\r\nCore words\r\n32\r\n3\r\n"
        "FOUR\r\nFour keys\r\n4\r\n0\r\n";
    // Traced: START15 (15 keys → layout 3, preload 2), WORDS ("loadwith START15" → companion_of 1,
    // the 1-based position of START15, and no button), HIDDEN ("nobutton", 8 keys → layout 2),
    // CORE32 (32 keys → layout 1), FOUR (4 keys → layout 4).
    areas.MapsParse(text);
    const auto& m = areas.maps();
    ASSERT_EQ(m.size(), 5u);
    struct Want {
        const char* set;
        bool button;
        int layout, preload, companion_of;
        bool in_cat;
    } want[] = {
        {"START15", true, 3, 2, 0, true},
        {"WORDS", false, 1, 0, 1, true},
        {"HIDDEN", false, 2, 0, 0, true},
        {"CORE32", true, 1, 3, 0, false},
        {"FOUR", true, 4, 0, 0, false},
    };
    for (size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(m[i].set_name, want[i].set);
        EXPECT_EQ(m[i].has_button, want[i].button) << want[i].set;
        EXPECT_EQ(m[i].layout_type, want[i].layout) << want[i].set;
        EXPECT_EQ(m[i].preload_area, want[i].preload) << want[i].set;
        EXPECT_EQ(m[i].companion_of, want[i].companion_of) << want[i].set;
        EXPECT_EQ(m[i].in_category, want[i].in_cat) << want[i].set;
    }
    // Of the two StartInArea lines the first value, 2, is the one kept.
    EXPECT_EQ(areas.start_area(), 2);
    const auto& c = areas.categories();
    // Two categories: "Beginners", whose one button is START15 because WORDS and HIDDEN have none,
    // starting at map 0; then a built-in category for the maps outside #CATEGORY.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].name, "Beginners");
    EXPECT_EQ(c[0].buttons, 1);
    EXPECT_EQ(c[0].first_map, 0);
    EXPECT_TRUE(c[1].built_in);
    EXPECT_EQ(c[1].buttons, 4);

    // An unknown key count is an internal error and gives no layout type.
    const size_t before = hd.out.str().size();
    // A second parse replaces the earlier list rather than adding to it, and plain "\n" line ends
    // are read too; 7 keys matches no layout, so the type stays 0.
    areas.MapsParse("ODD\nOdd\n7\n0\n");
    ASSERT_EQ(areas.maps().size(), 1u);
    EXPECT_EQ(areas.maps()[0].layout_type, 0);
    EXPECT_NE(hd.out.str().find("check", before), std::string::npos);
}

// A map loaded into an area brings the set's vocabulary and its CrntActivity (7), while Volume
// stays at the user's 8 and Locations becomes 1 for a 32-key set.
TEST_F(AreasTest, LoadingAMapKeepsTheUsersSettingsButTheSetsFive) {
    // A stock set in VOC\STOCK\ written by the files module itself.
    dev.globals.Area.Set(1);
    add("\x05", "from the set ");
    dev.status.CrntActivity.Set(7);
    dev.status.Volume.Set(3);
    // Between DbSelectSet("STOCK") and DbSelectSet("") the area and user-file saves go to the
    // stock set rather than to the user's own files.
    ASSERT_TRUE(dev.files->DbSelectSet("STOCK"));
    ASSERT_TRUE(dev.files->DbSaveArea(DB_AREA_SEMACODE));
    ASSERT_TRUE(dev.settings->save_user_file(dev.settings->user_file(1)));
    dev.files->DbSelectSet("");

    // Area 4 is empty and its status values are changed afterwards, so the values read back after
    // the load can only come from the set or stay as the user's.
    ASSERT_TRUE(areas.AreaSwitch(4, false));
    dev.status.CrntActivity.Set(0);
    dev.status.Volume.Set(8);
    ASSERT_TRUE(areas.MapLoadIntoArea("STOCK", 1, false));
    EXPECT_TRUE(has("\x05", "from the set "));
    EXPECT_EQ(int(dev.status.CrntActivity), 7);  // the set's
    EXPECT_EQ(int(dev.status.Volume), 8);        // the user's
    EXPECT_EQ(int(dev.status.Locations), 1);
    // A set with no files on disk makes MapLoadIntoArea return false.
    EXPECT_FALSE(areas.MapLoadIntoArea("NOSUCHSET", 1, false));
}


// Writes a stock set VOC\<set>\ through the files module: one sequence, the
// settings, an area name when given, and packed speech (one recording per
// entry of `speech`, its bytes the text itself).
void write_set(Device& dev, const char* set, const char* key, const char* text, const char* name,
               std::vector<std::pair<std::string, std::string>> speech = {}) {
    // The area is cleared first so the saved set holds only this one sequence.
    Database& db = *dev.db;
    db.DbClearArea(DB_AREA_SEMACODE);
    ASSERT_EQ(db.DbAdd(DB_AREA_SEMACODE, reinterpret_cast<const uint8_t*>(key), int(std::strlen(key)),
                       reinterpret_cast<const uint8_t*>(text), int(std::strlen(text)), "", "", 1, 0),
              DB_OK);
    VocabFiles& f = *dev.files;
    // Selecting the set redirects the area and settings saves below into VOC\<set>; selecting ""
    // afterwards returns to the user's files.
    ASSERT_TRUE(f.DbSelectSet(set));
    ASSERT_TRUE(f.DbSaveArea(DB_AREA_SEMACODE));
    ASSERT_TRUE(dev.settings->save_user_file(dev.settings->user_file(1)));
    f.DbSelectSet("");
    // The in-memory area is cleared and every dirty flag reset, so the current user area does not
    // keep or save the set's sequence.
    db.DbClearArea(DB_AREA_SEMACODE);
    db.dirty = {};
    const fs::path dir = dev.paths.map(std::string("VOC\\") + set);
    // AREA.1 holds the text that becomes the name of the area the set is preloaded into, as the
    // preload test reads back "First words".
    if (name) {
        ASSERT_TRUE(write_file_atomic(dir / "AREA.1", name, std::strlen(name)));
    }
    if (speech.empty()) return;
    // catalog.txt gets one "name<TAB>size" line per recording and WAVS.MAP their bytes back to
    // back in the same order. For FIRST: "M01.WAV\t10" and "M0102.WAV\t8", so the second recording
    // starts at byte 10.
    std::string catalog, data;
    for (auto& [file, bytes] : speech) {
        catalog += file + "\t" + std::to_string(bytes.size()) + "\n";
        data += bytes;
    }
    fs::create_directories(dir / "RSP");
    ASSERT_TRUE(write_file_atomic(dir / "RSP" / "catalog.txt", catalog.data(), catalog.size()));
    ASSERT_TRUE(write_file_atomic(dir / "RSP" / "WAVS.MAP", data.data(), data.size()));
}

// A missing file reads as "<missing>", so a failed comparison shows that rather than an empty
// string.
std::string slurp(const fs::path& p) {
    std::string s;
    return read_file(p, s) ? s : "<missing>";
}

// Every byte of the semacode, activity and page areas survives a round trip through another area
// that uses the same key.
TEST_F(AreasTest, SwitchingAwayAndBackKeepsEveryByte) {
    dev.globals.Area.Set(1);
    for (const char* key : {"\x01", "\x01\x02", "\x01\x02\x03", "\x07\x09", "\x20"}) add(key, "some words ");
    const uint8_t act_key[4] = {1, 0, 0, 5}, page_key[3] = {4, 0, 17};
    ASSERT_EQ(dev.db->DbAdd(DB_AREA_ACT, act_key, 4, reinterpret_cast<const uint8_t*>("act "), 4, "", "", 1, 3),
              DB_OK);
    ASSERT_EQ(dev.db->DbAdd(DB_AREA_PAGE, page_key, 3, reinterpret_cast<const uint8_t*>("page"), 4, "ICON", "Lbl", 0, 2),
              DB_OK);
    // All areas are marked dirty so each of the three is written when area 1 is left.
    dev.db->dirty.mark_all();
    // Copies AreaBytes into a vector so the snapshot stays as it was while the database changes
    // later.
    auto bytes = [&](int area) {
        auto b = dev.db->AreaBytes(area);
        return std::vector<uint8_t>(b.begin(), b.end());
    };
    const auto sem = bytes(DB_AREA_SEMACODE), act = bytes(DB_AREA_ACT), page = bytes(DB_AREA_PAGE);

    ASSERT_TRUE(areas.AreaSwitch(2, false));
    EXPECT_TRUE(bytes(DB_AREA_SEMACODE).empty());
    add("\x01", "other area ");  // the same key in area 2
    ASSERT_TRUE(areas.AreaSwitch(1, false));
    EXPECT_EQ(bytes(DB_AREA_SEMACODE), sem);
    EXPECT_EQ(bytes(DB_AREA_ACT), act);
    EXPECT_EQ(bytes(DB_AREA_PAGE), page);
    ASSERT_TRUE(areas.AreaSwitch(2, false));
    EXPECT_TRUE(has("\x01", "other area "));
    // No internal check may fail during the switches.
    EXPECT_EQ(dev.failed_checks, 0);
}

// Loading a map with a companion asks where to put each companion, loads it there, names that area
// from the set and returns to the area the main map went to.
TEST_F(AreasTest, CompanionLoadsIntoTheAreaTheUserPicks) {
    write_set(dev, "MAIN", "\x01", "main words ", "Main");
    write_set(dev, "EXTRA", "\x02", "extra words ", "Extra");
    areas.MapsParse(
        "MAIN\nMain words\n32\n0\n"
        "EXTRA\nloadwith MAIN\n15\n0\n");
    // "loadwith MAIN" makes EXTRA a companion of map 1, the 1-based position of MAIN.
    ASSERT_EQ(areas.maps()[1].companion_of, 1);
    ASSERT_TRUE(areas.AreaSwitch(2, false));

    // The user's answers, in order: area 5 for the companion; then cancel.
    std::vector<int> answers = {5, 0};
    std::vector<std::string> prompts;
    // Stands in for the user's choice: records each prompt and returns the next queued answer, 0
    // meaning cancel.
    areas.choose_area = [&](const std::string& prompt) {
        prompts.push_back(prompt);
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    };
    ASSERT_TRUE(areas.MapLoadWithCompanions(0));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "MAIN will load into Area 2\nSelect the User Area to load EXTRA into");
    EXPECT_EQ(int(dev.globals.Area), 2);  // back in the area the map went to
    EXPECT_TRUE(has("\x01", "main words "));
    // EXTRA's sequence is not in area 2; it went to area 5.
    EXPECT_FALSE(has("\x02", "extra words "));
    EXPECT_EQ(areas.AreaGetName(5), "Extra");
    ASSERT_TRUE(areas.AreaSwitch(5, false));
    EXPECT_TRUE(has("\x02", "extra words "));
    // 3 is the layout of a 15-key set, so area 5 has EXTRA's layout and not MAIN's.
    EXPECT_EQ(int(dev.status.Locations), 3);  // the companion's own layout

    // Cancelled: the companion is not loaded anywhere; area 4 stays unnamed.
    ASSERT_TRUE(areas.AreaSwitch(3, false));
    ASSERT_TRUE(areas.MapLoadWithCompanions(0));
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_EQ(int(dev.globals.Area), 3);
    EXPECT_EQ(areas.AreaGetName(4), "Area 4");
}

TEST_F(AreasTest, PreloadNamesAndLoadsEveryAreaWithItsSpeech) {
    write_set(dev, "FIRST", "\x01", "one ", "First words", {{"M01.WAV", "RIFF first"}, {"M0102.WAV", "RIFF two"}});
    write_set(dev, "SECOND", "\x03", "three ", nullptr, {{"P000001.WAV", "RIFF page"}});
    // Recordings left from before are replaced.
    fs::create_directories(hd.home / "RSP" / "3");
    { std::ofstream(hd.home / "RSP" / "3" / "MOLD.WAV") << "old"; }
    areas.MapsParse(
        "StartInArea=3\n"
        "#CATEGORY Sets\n"
        "FIRST\nFirst\n32\n2\n"
        "SECOND\nSecond\n15\n3\n"
        "#ENDCAT\n"
        "MISSING\nNot built\n32\n0\n");
    EXPECT_EQ(areas.MapsPreload(), 2);
    EXPECT_EQ(int(dev.globals.Area), 3);  // the start area
    EXPECT_EQ(areas.AreaGetName(2), "First words");
    EXPECT_EQ(areas.AreaGetName(3), "Area 3");  // a set without a name: after its area
    EXPECT_TRUE(has("\x03", "three "));
    EXPECT_EQ(int(dev.status.Locations), 3);
    EXPECT_EQ(slurp(hd.home / "RSP" / "2" / "M01.WAV"), "RIFF first");
    EXPECT_EQ(slurp(hd.home / "RSP" / "2" / "M0102.WAV"), "RIFF two");
    EXPECT_EQ(slurp(hd.home / "RSP" / "3" / "P000001.WAV"), "RIFF page");
    EXPECT_FALSE(fs::exists(hd.home / "RSP" / "3" / "MOLD.WAV"));
    EXPECT_FALSE(dev.files->progress.active);
    // Saved in full: a fresh device finds area 2 on disk.
    HeadlessDevice again(hd.home / "copy");
    fs::copy(hd.home / "VOC", again.home / "VOC", fs::copy_options::recursive);
    again.dev->globals.Area.Set(2);
    ASSERT_EQ(again.dev->files->DbLoadUserArea("", false), 1);
    EXPECT_EQ(again.dev->db->DbFind(DB_AREA_SEMACODE, reinterpret_cast<const uint8_t*>("\x01"), 1) & DB_MATCH_EXACT, DB_MATCH_EXACT);
}

// Without Maps.def, MapsLoad returns false and the only category is the built-in one, named from
// the text table; with no maps, nothing is preloaded.
TEST_F(AreasTest, BuiltInCategoryAndMissingMapsDef) {
    EXPECT_FALSE(areas.MapsLoad());  // no Maps.def: an internal error, only the built-in category
    ASSERT_EQ(areas.categories().size(), 1u);
    EXPECT_EQ(areas.categories()[0].name, dev.txt(_MAPBLT266));
    EXPECT_TRUE(areas.maps().empty());
    EXPECT_EQ(areas.MapsPreload(), 0);
}

// The first start: user areas 1-3 preloaded by the build from Maps.def, each
// with its stock set's recordings (areas 2 and 3 once their sets are built).
// Each area is started as the current one, and a location of its home page
// that has a recording speaks it.
TEST(DefaultVocabulary, FirstStartFindsThePreloadedAreasWithTheirSpeech) {
    // home-seed is the program directory the build prepares; its Maps.def must exist for the test
    // to mean anything.
    const fs::path seed = fs::path(LT_BINARY_DIR) / "home-seed";
    ASSERT_TRUE(fs::exists(seed / "Maps.def"));
    std::vector<UserAreas::Map> maps;
    {
        HeadlessDevice hd;
        fs::copy(seed / "Maps.def", hd.home / "Maps.def");
        ASSERT_TRUE(hd.dev->areas->MapsLoad());
        maps = hd.dev->areas->maps();
    }
    int checked = 0;
    for (const UserAreas::Map& m : maps) {
        // Maps with no preload area, and sets whose SETTINGS.1 was not built, are skipped.
        if (!m.preload_area || !fs::exists(seed / "VOC" / m.set_name / "SETTINGS.1")) continue;
        ++checked;
        const std::string a = std::to_string(m.preload_area);
        // Each map gets a fresh device started on a copy of the seeded VOC and RSP directories, so
        // areas do not affect each other.
        HeadlessDevice hd;
        for (const char* dir : {"VOC", "RSP"}) fs::copy(seed / dir, hd.home / dir, fs::copy_options::recursive);
        // The preloaded area must carry a name of its own, not the default "Area n".
        EXPECT_NE(hd.dev->areas->AreaGetName(m.preload_area), "Area " + a) << m.set_name;
        // Every recording of the set's catalog is installed in the area.
        std::string catalog;
        ASSERT_TRUE(read_file(seed / "VOC" / m.set_name / "RSP" / "catalog.txt", catalog)) << m.set_name;
        std::istringstream lines(catalog);
        std::vector<std::string> names;
        for (std::string l; std::getline(lines, l);) {
            names.push_back(l.substr(0, l.find('\t')));
            // Each catalog line is "name<TAB>size"; the installed file must have exactly that
            // size.
            EXPECT_EQ(fs::file_size(hd.home / "RSP" / a / names.back()), std::stoul(l.substr(l.find('\t') + 1)))
                << m.set_name << " " << names.back();
        }

        // Started in this area: its layout, its vocabulary, its speech.
        hd.dev->globals.Area.Set(m.preload_area);
        // Saving the globals with the area set and then loading the area reproduces a start in
        // that area.
        ASSERT_TRUE(hd.dev->settings->save_globals(true));
        hd.dev->settings->load_area(m.preload_area);
        const bool icon_mode = hd.dev->status.SpCom == 2;
        const int page = hd.dev->status.CrntPage;
        char prefix[16];
        // Recording names begin with "P", the low six bits of the page and then page >> 6, each as
        // two hex digits. Page 4 gives "P0400", so "P040000.WAV" is key 0 of page 4.
        std::snprintf(prefix, sizeof prefix, "P%02X%02X", page & 0x3F, page >> 6);
        auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
        // In icon mode (SpCom 2), or when no recording matches the page, no key is pressed and
        // nothing is expected to be spoken.
        const bool speaks = !icon_mode && it != names.end();
        // Characters 5–6 of the recording name are the key in hex; "P040000.WAV" sends "key 0".
        const auto out = hd.run(speaks ? "key " + std::to_string(std::stoi(it->substr(5, 2), nullptr, 16)) + "\n" : "");
        // The map's layout type must be the Locations value the area starts with.
        EXPECT_EQ(int(hd.dev->status.Locations), m.layout_type) << m.set_name;
        EXPECT_GT(hd.dev->db->AreaBytes(DB_AREA_SEMACODE).size() + hd.dev->db->AreaBytes(DB_AREA_PAGE).size(), 0u)
            << m.set_name;
        if (speaks) {
            EXPECT_NE(std::find(out.begin(), out.end(), "speak RSP\\" + a + "\\" + *it), out.end())
                << m.set_name << " " << *it;
        }
        EXPECT_EQ(hd.dev->failed_checks, 0) << hd.out.str();
    }
    // At least one map must have been checked, or the seed built no preloaded set.
    EXPECT_GE(checked, 1);
}

}  // namespace
}  // namespace lt::test

namespace lt::test {
namespace {

// The user-area menu over the first-start program directory: switching to the
// 15-location area shows its pages as a fresh start in that area would, and
// loading a stock vocabulary replaces the current area's after the question.
TEST(UserAreaMenu, SwitchesAreasAndLoadsAStockVocabulary) {
    // A device started on a copy of the seed directory, including Maps.def.
    const fs::path seed = fs::path(LT_BINARY_DIR) / "home-seed";
    auto seeded = [&](HeadlessDevice& hd) {
        for (const char* dir : {"VOC", "RSP"}) fs::copy(seed / dir, hd.home / dir, fs::copy_options::recursive);
        fs::copy(seed / "Maps.def", hd.home / "Maps.def");
    };
    // copy() takes a deep copy inside the callback, so the returned image does not share data with
    // the screen image.
    auto screen = [](HeadlessDevice& hd) {
        QImage img;
        hd.dev->seams.with_screen([&](const QImage& i) { img = i.copy(); });
        return img;
    };
    // Reference device started directly in area 2 through its saved globals; its screen is what a
    // fresh start in area 2 shows.
    HeadlessDevice in_area2;
    seeded(in_area2);
    in_area2.dev->globals.Area.Set(2);
    ASSERT_TRUE(in_area2.dev->settings->save_globals(true));
    in_area2.run("wait 5\n");

    // The device under test starts in area 1 in communication mode.
    HeadlessDevice hd;
    seeded(hd);
    hd.run("wait 5\n");
    Device& dev = *hd.dev;
    ASSERT_EQ(int(dev.globals.Area), 1);
    ASSERT_EQ(int(dev.status.SpCom), COMM_MODE);

    // Switch to User Area, area 2.
    const std::string area2_item = "User Area 2: " + dev.areas->AreaGetName(2);
    // The menu item text is "User Area n: " plus the area's name, so it is built from AreaGetName.
    hd.run("pc UserAreas\nselect Switch to User Area\nselect " + area2_item + "\nwait 5\n");
    EXPECT_EQ(int(dev.globals.Area), 2) << hd.out.str();
    EXPECT_EQ(int(dev.status.SpCom), 0);
    EXPECT_EQ(screen(hd), screen(in_area2));
    // Key 0 on area 2's home page must speak area 2's recording P040000.WAV.
    const auto said = hd.run("key 0\n");
    EXPECT_NE(std::find(said.begin(), said.end(), "speak RSP\\2\\P040000.WAV"), said.end());

    // Cancelled lists change nothing.
    hd.run("pc UserAreas\nselect Switch to User Area\nselect Cancel\npc UserAreas\npc Esc\n");
    EXPECT_EQ(int(dev.globals.Area), 2);

    // Load the 32-location set into area 2 (the maps with buttons, in file order).
    ASSERT_TRUE(dev.areas->MapsLoad());
    std::string pages32;
    for (const auto& m : dev.areas->maps())
        if (m.has_button && m.set_name == "PAGES32") pages32 = m.button;
    ASSERT_FALSE(pages32.empty());
    // Enter answers the replace-vocabulary question; the set loads into the current area 2, giving
    // Locations 1.
    hd.run("pc UserAreas\nselect LOAD VOCABULARY MENU\nselect " + pages32 + "\npc Enter\nwait 5\n");
    EXPECT_EQ(int(dev.globals.Area), 2);
    EXPECT_EQ(int(dev.status.Locations), 1);
    EXPECT_EQ(dev.pages->layout_type(), 1);
    EXPECT_EQ(dev.failed_checks, 0) << hd.out.str();

    // Copy the page ticked first (by name) and the third to the empty area 4.
    const std::vector<int> listed = dev.pages->PageList(false);
    ASSERT_GE(listed.size(), 3u);
    const std::string first = dev.pages->page_name(listed[0]), third = dev.pages->page_name(listed[2]);
    const std::string area4 = "User Area 4: " + dev.areas->AreaGetName(4);
    hd.run("pc UserAreas\nselect Copy Pages to Another User Area\nselect " + area4 + "\nselect " + first +
           "\nselect " + third + "\nselect OK\npc Enter\nwait 5\n");
    // Copying pages leaves the current area at 2.
    EXPECT_EQ(int(dev.globals.Area), 2);
    hd.run("pc UserAreas\nselect Switch to User Area\nselect " + area4 + "\nwait 5\n");
    ASSERT_EQ(int(dev.globals.Area), 4);
    std::vector<std::string> copied;
    for (int p : dev.pages->PageList(false)) copied.push_back(dev.pages->page_name(p));
    EXPECT_EQ(copied, (std::vector<std::string>{first, third}));

    // A transfer file of the 15-location area loaded into icon-sequence area 1
    // is shown in its own mode at once.
    HeadlessDevice other;
    seeded(other);
    other.run("wait 5\n");
    MtiSaveRequest area2;
    area2.whole_device = false;
    area2.area = 2;
    const fs::path mti = other.home / "area2.mti";
    ASSERT_TRUE(in_area2.dev->transfer->save_file(mti, area2).ok());
    ASSERT_EQ(int(other.dev->status.SpCom), COMM_MODE);
    // Loaded in Area mode into area 1, after which the device shows the 15-location mode (SpCom 0)
    // and the same screen as the reference.
    ASSERT_TRUE(other.dev->transfer->load_file(mti, MtiLoadMode::Area, 1).ok());
    other.run("wait 5\n");
    EXPECT_EQ(int(other.dev->status.SpCom), 0);
    EXPECT_EQ(screen(other), screen(in_area2));
}

}  // namespace
}  // namespace lt::test
