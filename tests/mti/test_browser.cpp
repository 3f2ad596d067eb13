// The on-device file browser over a directory of transfer files.
#include <gtest/gtest.h>

#include <ctime>
#include <utime.h>

#include "mti/mti_fixture.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

TEST(MtiBrowser, ListsDirectoriesFirstAndPagesByTwelve) {
    MtiDevice d;
    FileBrowser& b = d.transfer().browser;
    for (const char* dir : {"MTI/zeta", "MTI/Alpha", "MTI/beta"}) fs::create_directories(d.at(dir));
    for (int i = 0; i < 22; ++i) spit(d.at("MTI/file" + std::to_string(100 + i) + (i % 2 ? ".mti" : ".MTI")), "v");
    spit(d.at("MTI/Zed.mti"), "v");  // byte order: capitals first
    spit(d.at("MTI/notes.txt"), "x");
    spit(d.at("MTI/" + std::string(129, 'n') + ".mti"), "v");  // too long a name to list

    // Twenty-six entries: the three directories, the 22 numbered files and Zed.mti. The .txt file
    // and the 129-character name are left out.
    ASSERT_EQ(b.BrowserFill("MTI"), 26);
    std::vector<std::string> names;
    for (const BrowserEntry& e : b.entries()) names.push_back(e.name);
    // Directories come before files, each group in byte order. That puts "Alpha" before "beta" and
    // "Zed.mti" before "file100.MTI", because capitals sort first.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
              (std::vector<std::string>{"Alpha", "beta", "zeta", "Zed.mti", "file100.MTI"}));
    EXPECT_TRUE(b.entries()[2].directory());
    EXPECT_FALSE(b.entries()[3].directory());

    // 26 entries: three screens; down wraps to the first, up from the first goes to the last.
    std::vector<int> firsts;
    // Pages step by twelve, so the first shown entry goes 0, 12, 24 and then wraps back to 0.
    for (int i = 0; i < 3; ++i) {
        firsts.push_back(b.first_shown());
        b.BrowserPageDown();
    }
    firsts.push_back(b.first_shown());
    EXPECT_EQ(firsts, (std::vector<int>{0, 12, 24, 0}));
    b.BrowserPageUp();
    EXPECT_EQ(b.first_shown(), 24);
    b.BrowserPageUp();
    EXPECT_EQ(b.first_shown(), 12);

    // Selecting: one entry, then every file (directories stay as they are).
    b.BrowserToggle(5);
    EXPECT_EQ(b.selected_count(), 1);
    b.BrowserToggle(5);
    EXPECT_EQ(b.selected_count(), 0);
    // Entry 4 (file100.MTI) is selected first. Toggle-all inverts every file, so 23 files with one
    // selected become 22 selected, and entry 4 ends up clear.
    b.BrowserToggle(4);
    b.BrowserToggleAll();
    EXPECT_EQ(b.selected_count(), 22);
    EXPECT_FALSE(b.entries()[4].selected());
    EXPECT_FALSE(b.entries()[0].selected());

    // Every file, and back.
    b.BrowserShowAll(true);
    // Showing every file adds only notes.txt; the over-long name stays hidden.
    EXPECT_EQ(b.entries().size(), 27u);
    b.BrowserShowAll(false);
    EXPECT_EQ(b.entries().size(), 26u);

    // Twelve or fewer entries do not page; the storage names are not listed at the top.
    fs::create_directories(d.at("USB Disk"));
    fs::create_directories(d.at("SD Card"));
    // Filling from the root hides the storage directory names.
    b.BrowserFill("\\");
    for (const BrowserEntry& e : b.entries()) EXPECT_TRUE(e.name != "USB Disk" && e.name != "SD Card");
    ASSERT_LE(b.entries().size(), 12u);
    b.BrowserPageDown();
    EXPECT_EQ(b.first_shown(), 0);
    // A directory that does not exist gives -1 rather than an empty list.
    EXPECT_EQ(b.BrowserFill("NO SUCH DIR"), -1);
}

TEST(MtiBrowser, DescribesDeviceKindDateAndSize) {
    MtiDevice d;
    FileBrowser& b = d.transfer().browser;
    struct Case {
        std::string first_bytes;
        const char* description;
    } cases[] = {
        {"v350 6 LUMENTALKER\r\n", "Lumentalker WHOLE DEVICE   "},
        {"v350 1 LUMENTALKER\r\n", "Lumentalker ONE AREA   "},
        {"v350 1 LUMENTALKER PAGES/ACTIVITIES\r\n", "Lumentalker PAGES/ACTIVITIES   "},
        {"v350 1 LUMENTALKER PAGES\r\n", "Lumentalker PAGES   "},
        {"v350 1 LUMENTALKER PAGE\r\n", "Lumentalker PAGE   "},
        {"v350 1 LUMENTALKER ACTIVITIES\r\n", "Lumentalker ACTIVITIES   "},
        {"v350 1 LUMENTALKER ACTIVITY\r\n", "Lumentalker ACTIVITY   "},
        {"v300 6 QUINTARA\r\n", "Quintara WHOLE DEVICE   "},
        {"v300 1 Hollowmere PAGE\r\n", "Hollowmere PAGE   "},
        {"v300 1 ELSEWHERE\r\n", "ONE AREA   "},
        {"x350 6 LUMENTALKER\r\n", "???   "},
    };
    for (const Case& c : cases) EXPECT_EQ(b.describe_header(c.first_bytes), c.description) << c.first_bytes;

    // The 20-byte header plus 2000 bytes makes 2020 bytes, shown as 2K; the 5000-byte headerless
    // file shows 5K.
    spit(d.at("M/all.mti"), "v350 6 LUMENTALKER\r\n" + std::string(2000, 'm'));
    spit(d.at("M/other.mti"), std::string(5000, 'o'));
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    // tm_mon counts from zero, so 2 is March, which the description prints as 3/7/2024.
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 12;
    const std::time_t t = std::mktime(&tm);
    const utimbuf times{t, t};
    // Both files get the same access and modification time, so their dates match regardless of
    // when the test runs.
    for (const char* f : {"M/all.mti", "M/other.mti"}) ASSERT_EQ(utime(d.at(f).c_str(), &times), 0);
    ASSERT_EQ(b.BrowserFill("M"), 2);
    EXPECT_EQ(b.describe(0), "Lumentalker WHOLE DEVICE   3/7/2024   2K");
    EXPECT_EQ(b.describe(1), "???   3/7/2024   5K");
}

}  // namespace
}  // namespace lt::test
