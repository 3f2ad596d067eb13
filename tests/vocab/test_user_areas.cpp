// User areas: names, switching with the vocabulary kept per area, the
// "Maps.def" reader, and the default vocabulary the first start opens on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/buffers.h"
#include "core/main_loop.h"
#include "menus/settings_files.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "support/headless_device.h"
#include "vocab/user_areas.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

struct AreasTest : ::testing::Test {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    UserAreas& areas = *dev.areas;

    bool has(const char* key, const char* want) {
        unsigned char* msg = nullptr;
        int n = dev.db->DbGet(DB_AREA_SEMACODE, reinterpret_cast<const uint8_t*>(key), int(std::strlen(key)), &msg,
                              nullptr, nullptr, nullptr, nullptr);
        bool ok = n > 0 && msg && std::string(reinterpret_cast<char*>(msg)) == want;
        dev.buffers->buffer_free(&msg);
        return ok;
    }
    void add(const char* key, const char* text) {
        ASSERT_EQ(dev.db->DbAdd(DB_AREA_SEMACODE, reinterpret_cast<const uint8_t*>(key), int(std::strlen(key)),
                                reinterpret_cast<const uint8_t*>(text), int(std::strlen(text)), "", "", 0, 0),
                  DB_OK);
        dev.db->dirty.semacode = true;
    }
};

TEST_F(AreasTest, NamesDefaultCutAndStoredPerArea) {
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
    for (const Case& c : cases) {
        EXPECT_TRUE(areas.AreaSetName(c.area, c.name));
        EXPECT_EQ(areas.AreaGetName(c.area), c.want) << c.area;
    }
    EXPECT_STREQ(dev.files->area_name, "Current area name here");

    // Thirty characters: an internal error, then the first 25 are kept.
    const std::string before = hd.out.str();
    EXPECT_TRUE(areas.AreaSetName(6, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"));
    EXPECT_EQ(areas.AreaGetName(6), "ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_NE(hd.out.str().find("check", before.size()), std::string::npos);
}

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

    ASSERT_EQ(areas.AreaSwitchByName("First"), 1);
    EXPECT_TRUE(has("\x01\x02", "hello "));
    EXPECT_FALSE(has("\x03", "goodbye "));
    EXPECT_STREQ(dev.files->area_name, "First");

    ASSERT_EQ(areas.AreaSwitchByName("Second"), 2);
    EXPECT_TRUE(has("\x03", "goodbye "));
    EXPECT_EQ(areas.AreaSwitchByName("Nobody"), 0);
    EXPECT_EQ(int(dev.globals.Area), 2);
}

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
    EXPECT_EQ(areas.start_area(), 2);
    const auto& c = areas.categories();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].name, "Beginners");
    EXPECT_EQ(c[0].buttons, 1);
    EXPECT_EQ(c[0].first_map, 0);
    EXPECT_TRUE(c[1].built_in);
    EXPECT_EQ(c[1].buttons, 4);

    // An unknown key count is an internal error and gives no layout type.
    const size_t before = hd.out.str().size();
    areas.MapsParse("ODD\nOdd\n7\n0\n");
    ASSERT_EQ(areas.maps().size(), 1u);
    EXPECT_EQ(areas.maps()[0].layout_type, 0);
    EXPECT_NE(hd.out.str().find("check", before), std::string::npos);
}

TEST_F(AreasTest, LoadingAMapKeepsTheUsersSettingsButTheSetsFive) {
    // A stock set in VOC\STOCK\ written by the files module itself.
    dev.globals.Area.Set(1);
    add("\x05", "from the set ");
    dev.status.CrntActivity.Set(7);
    dev.status.Volume.Set(3);
    ASSERT_TRUE(dev.files->DbSelectSet("STOCK"));
    ASSERT_TRUE(dev.files->DbSaveArea(DB_AREA_SEMACODE));
    ASSERT_TRUE(dev.settings->save_user_file(dev.settings->user_file(1)));
    dev.files->DbSelectSet("");

    ASSERT_TRUE(areas.AreaSwitch(4, false));
    dev.status.CrntActivity.Set(0);
    dev.status.Volume.Set(8);
    ASSERT_TRUE(areas.MapLoadIntoArea("STOCK", 1, false));
    EXPECT_TRUE(has("\x05", "from the set "));
    EXPECT_EQ(int(dev.status.CrntActivity), 7);  // the set's
    EXPECT_EQ(int(dev.status.Volume), 8);        // the user's
    EXPECT_EQ(int(dev.status.Locations), 1);
    EXPECT_FALSE(areas.MapLoadIntoArea("NOSUCHSET", 1, false));
}

}  // namespace
}  // namespace lt::test
