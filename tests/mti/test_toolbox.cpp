// The toolbox pages built from data/toolbox/ into the program directory seed.
#include <gtest/gtest.h>

#include <set>

#include "menus/settings_files.h"
#include "mti/mti_fixture.h"
#include "screen/icon_library.h"
#include "vocab/functions.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

const fs::path kSeed = fs::path(LT_BINARY_DIR) / "home-seed";

// Copies the seed's toolbox files and symbol libraries into a device's home.
void seed(MtiDevice& d) {
    for (const char* dir : {"VOC", "ICONS"}) {
        ASSERT_TRUE(fs::exists(kSeed / dir)) << "the product data is not built";
        fs::copy(kSeed / dir, d.at(dir), fs::copy_options::recursive);
    }
    d.dev->icons->close_libraries();
}

// Function number of every key of page 3, by key code.
std::map<int, int> toolbox_functions(MtiDevice& d) {
    std::map<int, int> out;
    for (int code = 0; code < 0x50; ++code) {
        const std::string m = message_of(*d.dev, DB_AREA_TOOLS, {TOOLBOX_PAGE, 0, static_cast<uint8_t>(code)});
        if (m != "<missing>") out[code] = m.size() == 2 && static_cast<uint8_t>(m[0]) == 0xA4 ? static_cast<uint8_t>(m[1]) : -1;
    }
    return out;
}

TEST(MtiToolbox, TheFullToolboxHoldsEveryTool) {
    MtiDevice d;
    seed(d);
    d.transfer().LoadToolbox();
    EXPECT_TRUE(d.host.checks.empty()) << d.host.checks.front();
    EXPECT_STREQ(d.dev->pages->page_name(TOOLBOX_PAGE), "Toolbox");
    const auto keys = toolbox_functions(d);
    EXPECT_EQ(keys.size(), 40u);
    std::set<int> functions;
    for (const auto& [code, fn] : keys) functions.insert(fn);
    // Menus, speech, volume, pages, activities, storing, user areas, transfer,
    // review, help, settings sets, clock, maintenance.
    for (int fn : {10, 5, 7, 11, 24, 72, 97, 21, 35, 36, 33, 34, 80, 82, 98, 99, 62, 49, 59, 77, 133, 43, 66, 60, 84,
                   114, 71, 79, 101, 89, 20, 14, 12, 22, 73, 74, 75, 61, 76, 45})
        EXPECT_TRUE(functions.count(fn)) << "function " << fn;
    // Every key has a label and an icon the symbol library holds.
    for (const auto& [code, fn] : keys) {
        char icon[ICON_BUF], label[LABEL_BUF];
        message_of(*d.dev, DB_AREA_TOOLS, {TOOLBOX_PAGE, 0, static_cast<uint8_t>(code)}, icon, label);
        EXPECT_NE(label[0], 0) << code;
        EXPECT_TRUE(d.dev->icons->find_picture(icon).has_value()) << icon;
    }
}

TEST(MtiToolbox, SimpleAndFullToolboxFunctionsSwitchThePage) {
    MtiDevice d;
    seed(d);
    d.transfer().LoadToolbox();
    d.dev->functions->run_function(61, 1);  // SIMPLE-TOOLBOX
    EXPECT_EQ(d.dev->globals.SimpleMode, 1);
    EXPECT_STREQ(d.dev->pages->page_name(TOOLBOX_PAGE), "Simple Toolbox");
    auto keys = toolbox_functions(d);
    EXPECT_EQ(keys.size(), 14u);
    EXPECT_EQ(keys[0x40], 78);  // FULL-TOOLBOX
    d.dev->functions->run_function(78, 1);
    EXPECT_EQ(d.dev->globals.SimpleMode, 0);
    EXPECT_EQ(toolbox_functions(d).size(), 40u);
    EXPECT_TRUE(d.host.checks.empty()) << d.host.checks.front();
}

TEST(MtiToolbox, StartUpEndsWithTheToolbox) {
    MtiDevice bare;
    bare.dev->seams.start_device();
    EXPECT_TRUE(bare.host.checks.empty());  // no product data, nothing to load
    EXPECT_TRUE(toolbox_functions(bare).empty());

    MtiDevice d;
    seed(d);
    d.dev->globals.SimpleMode.Set(1);
    d.dev->settings->save_globals(true);
    d.dev->globals.SimpleMode.Set(0);
    d.dev->seams.start_device();  // reads the globals: the simple toolbox
    EXPECT_TRUE(d.host.checks.empty()) << d.host.checks.front();
    EXPECT_EQ(toolbox_functions(d).size(), 14u);
}

}  // namespace
}  // namespace lt::test
