// Scanning: the highlight, the grid, the timers and every handler set, on a
// bare device (unit level) and on the stock vocabularies (scenarios).
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <chrono>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/keys.h"
#include "core/timers.h"
#include "menus/scanning.h"
#include "screen/geometry.h"
#include "screen/screen.h"
#include "support/headless_device.h"
#include "support/test_host.h"
#include "menus/menu.h"
#include "menu_fixture.h"
#include "menus/settings_files.h"
#include "speech/speech.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

struct ScanHost : TestHost {
    std::vector<ScanExtent> scans;
    void on_scan(int row, int col, int rows, int cols) override { scans.push_back({row, col, rows, cols, row == 0}); }
};

// A bare device (no vocabulary) whose time the test drives tick by tick.
struct Bare {
    ScanHost host;
    fs::path home = fs::temp_directory_path() / ("lt-scan-" + std::to_string(::getpid()));
    std::unique_ptr<Device> dev;
    Bare() {
        fs::create_directories(home);
        dev = std::make_unique<Device>(host, home);
        dev->timers->input_polling = 1;
        dev->status.ScanBeepVolume.Set(0);
    }
    ~Bare() {
        dev.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    Scanning& scan() { return *dev->scanning; }
    // A page of layout type t (1 to 4) made current.
    void set_page_type(int t) {
        const int page = 100 + t;
        if (dev->pages->PageIsFree(page)) dev->pages->PageCreate(page, t, ("type" + std::to_string(t)).c_str(), nullptr);
        dev->pages->PageSelect(page);
        ASSERT_EQ(dev->pages->layout_type(), t);
    }
    // One tick and the main thread's step after it.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            dev->timers->tick();
            scan().step();
        }
    }
    // Ticks until the highlight is drawn again; the count, or -1.
    int ticks_to_next_scan(int limit) {
        const size_t before = host.scans.size();
        for (int i = 1; i <= limit; ++i) {
            tick();
            if (host.scans.size() > before) return i;
        }
        return -1;
    }
    // Presses and releases a switch line through the debounce.
    void press(uint32_t line, int hold = 3) {
        dev->SwitchState |= line;
        tick(hold);
        dev->SwitchState &= ~line;
        tick(2);
    }
};

// ---- timers -------------------------------------------------------------------------

TEST(ScanTimers, StepPeriodFollowsScanSpeed) {
    // ScanSpeed choice -> period in units; the tick takes 5 units.
    const struct {
        int speed, units, ticks;
    } cases[] = {{0, 3, 1}, {21, 500, 100}, {10, 100, 20}};
    for (const auto& c : cases) {
        Bare b;
        b.dev->status.SelTech.Set(1);
        b.dev->status.ScanSpeed.Set(c.speed);
        b.scan().restart();
        EXPECT_EQ(b.scan().set(), ScanSet::Standard);
        EXPECT_EQ(b.dev->timers->timer_remaining(b.scan().step_timer()), c.units) << "speed " << c.speed;
        EXPECT_EQ(b.ticks_to_next_scan(200), c.ticks) << "speed " << c.speed;
        EXPECT_EQ(b.ticks_to_next_scan(200), c.ticks) << "speed " << c.speed << ", second step";
    }
}

TEST(ScanTimers, AcceptancePeriod) {
    Bare b;
    b.dev->status.SelTech.Set(1);
    b.dev->status.ScanSpeed.Set(5);
    b.scan().restart();
    EXPECT_EQ(b.scan().acceptance_period(), SCAN_ACCEPT_UNITS);
    b.dev->status.ActDelay.Set(1);
    EXPECT_EQ(b.scan().acceptance_period(), 50);
    b.dev->status.ActDelay.Set(0);
    b.dev->status.SelTech.Set(2);  // ScanMode1 on: the two-switch automatic set
    b.scan().restart();
    EXPECT_EQ(b.scan().set(), ScanSet::TwoSwitchAuto);
    EXPECT_EQ(b.scan().acceptance_period(), 50);
}

// ---- the highlight ---------------------------------------------------------------------

TEST(ScanHighlight, Geometry) {
    const struct {
        bool wide;
        int type;
        ScanExtent e;
        QRect r;
    } cases[] = {
        {false, 1, {2, 3, 1, 1, false}, QRect(240, 190, 81, 95)},
        {true, 1, {2, 3, 1, 1, false}, QRect(300, 190, 101, 95)},
        {false, 1, {0, 0, 1, 8, true}, QRect(0, -1, 641, 95)},
        {false, 1, {0, 0, 5, 1, true}, QRect(0, -1, 81, 475)},
        {false, 4, {1, 1, 1, 1, false}, QRect(320, 95, 321, 190)},
        {false, 3, {3, 0, 1, 5, false}, QRect(0, 349, 641, 127)},
        {false, 1, {0, 0, 0, 0, true}, QRect()},
    };
    for (const auto& c : cases) {
        Bare b;
        b.dev->globals.WideScreen.Set(c.wide, false);
        b.dev->status.SpCom.Set(0);
        b.set_page_type(c.type);
        b.scan().restart();
        EXPECT_EQ(b.scan().extent_rect(c.e), c.r) << c.type << " " << c.e.row << "," << c.e.col;
    }
    // The message window: a top-row highlight at column 2 spans 4 columns.
    Bare b;
    b.scan().set_highlight(0, 2, 1, 1, true);
    EXPECT_EQ(b.scan().extent().cols, 4);
    EXPECT_EQ(b.scan().key_under_highlight(), KEY_MESSAGE_WINDOW);
}

TEST(ScanHighlight, SuspendTwiceResumeOnceStaysHidden) {
    Bare b;
    Screen& s = *b.dev->screen;
    s.redraw_all();
    const int before = s.palette_index_at(100, 200);  // left strip of (2, 1)
    b.scan().set_highlight(2, 1, 1, 1, false);
    EXPECT_EQ(s.palette_index_at(84, 200), SCAN_HIGHLIGHT_COLOUR);
    b.scan().suspend_highlight();
    b.scan().suspend_highlight();
    EXPECT_NE(s.palette_index_at(84, 200), SCAN_HIGHLIGHT_COLOUR);
    b.scan().set_highlight(3, 4, 1, 1, false);  // moved while hidden
    b.scan().resume_highlight();
    EXPECT_FALSE(b.scan().highlight_on_screen());
    EXPECT_NE(s.palette_index_at(324, 300), SCAN_HIGHLIGHT_COLOUR);
    b.scan().resume_highlight();
    EXPECT_TRUE(b.scan().highlight_on_screen());
    EXPECT_EQ(s.palette_index_at(324, 300), SCAN_HIGHLIGHT_COLOUR);  // left strip of (3, 4)
    EXPECT_EQ(s.palette_index_at(100, 200), before);               // the old place restored
    EXPECT_NE(s.palette_index_at(84, 200), SCAN_HIGHLIGHT_COLOUR);
    EXPECT_TRUE(b.host.checks.empty());
}

TEST(ScanHighlight, OtherDrawingNeverKeepsAStaleFrame) {
    Bare b;
    Screen& s = *b.dev->screen;
    s.redraw_all();
    const QImage clean = s.snapshot();
    b.scan().set_highlight(1, 0, 1, 8, false);
    s.redraw_all();  // suspends and redraws the highlight over the new screen
    EXPECT_EQ(s.palette_index_at(4, 100), SCAN_HIGHLIGHT_COLOUR);
    EXPECT_EQ(b.scan().suspension(), 0);
    b.scan().clear_highlight();
    EXPECT_EQ(s.snapshot(), clean);
}

TEST(ScanHighlight, BadArgumentsAreChecks) {
    Bare b;
    b.scan().set_highlight(-1, 0, 1, 1, false);
    b.scan().set_highlight(1, -2, 1, 1, false);
    b.scan().resume_highlight();
    ASSERT_EQ(b.host.checks.size(), 3u);
    EXPECT_NE(b.host.checks[0].find("row_start >= 0"), std::string::npos);
    EXPECT_NE(b.host.checks[1].find("col_start >= 0"), std::string::npos);
    EXPECT_NE(b.host.checks[2].find("led_state_saved > 0"), std::string::npos);
    EXPECT_EQ(b.scan().suspension(), 0);
}

// ---- grid and the standard set -------------------------------------------------------

TEST(ScanGrid, TypeFourScansThreeRowsAndTwoColumns) {
    Bare b;
    b.dev->status.SpCom.Set(0);
    b.dev->status.Locations.Set(4);
    b.dev->status.ScanDirection8.Set(2);  // row-column rather than the block set
    b.dev->status.SelTech.Set(1);
    b.dev->status.Rescans.Set(0);
    b.set_page_type(4);
    b.scan().restart();
    ASSERT_EQ(b.scan().set(), ScanSet::Standard);
    while (b.ticks_to_next_scan(100) > 0) {
    }
    std::vector<std::pair<int, int>> rows;
    for (const ScanExtent& e : b.host.scans) rows.push_back({e.row, e.cols});
    // Top row with 8 columns, then two grid rows of 2.
    EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{0, 8}, {1, 2}, {2, 2}}));
    EXPECT_FALSE(b.scan().running());

    b.host.scans.clear();
    b.press(SW_1);  // a new cycle on row 0
    b.ticks_to_next_scan(100);  // row 1
    b.press(SW_1);  // its keys
    while (b.ticks_to_next_scan(100) > 0) {
    }
    std::vector<int> cols;
    for (const ScanExtent& e : b.host.scans)
        if (e.row == 1 && e.cols == 1) cols.push_back(e.col);
    EXPECT_EQ(cols, (std::vector<int>{0, 1}));
}

TEST(ScanStandard, KeyUnderTheHighlight) {
    Bare b;
    // Icon-sequence mode: the activity row on top, grid rows one down.
    EXPECT_EQ(b.scan().key_at_position(0, 0), 112);
    EXPECT_EQ(b.scan().key_at_position(0, 3), KEY_MESSAGE_WINDOW);
    EXPECT_EQ(b.scan().key_at_position(0, 7), 119);
    EXPECT_EQ(b.scan().key_at_position(2, 3), 0x13);
    EXPECT_EQ(b.scan().key_at_position(5, 0), KEY_NONE);
    // A five-row page: codes as drawn.
    b.dev->status.SpCom.Set(0);
    b.scan().restart();
    EXPECT_EQ(b.scan().key_at_position(0, 6), 6);
    EXPECT_EQ(b.scan().key_at_position(2, 3), 0x23);
    // Another page type: the top-row map, grid rows one down.
    b.set_page_type(3);
    b.scan().restart();
    EXPECT_EQ(b.scan().key_at_position(0, 0), 44);
    EXPECT_EQ(b.scan().key_at_position(0, 7), 47);
    EXPECT_EQ(b.scan().key_at_position(3, 4), 0x24);
}

TEST(ScanStandard, SelectionAndRescans) {
    Bare b;
    b.dev->status.SelTech.Set(1);
    b.dev->status.Rescans.Set(1);
    b.scan().restart();
    b.ticks_to_next_scan(100);  // row 1
    b.press(SW_1);              // its first key
    ASSERT_EQ(b.scan().state(), SCAN_KEYS);
    b.ticks_to_next_scan(100);  // key (1, 1)
    b.press(SW_1);              // pending, then accepted
    int key = -1;
    for (int i = 0; i < 10 && key < 0; ++i) {
        b.tick();
        key = b.dev->keys->next_code();
    }
    EXPECT_EQ(key, 0x01);
    EXPECT_EQ(b.dev->keys->next_code(), 0x01 | KEY_RELEASE);
    EXPECT_FALSE(b.scan().running());
    EXPECT_FALSE(b.scan().highlight_active());

    // Unanswered: 5 rows x 2 passes, then it stops.
    b.host.scans.clear();
    b.press(SW_1);
    while (b.ticks_to_next_scan(100) > 0) {
    }
    EXPECT_EQ(b.host.scans.size(), 10u);
    EXPECT_EQ(b.scan().rescans_left(), -1);
}

TEST(ScanStandard, ActLastAndSkipTextArea) {
    Bare b;
    b.dev->status.SelTech.Set(1);
    b.dev->status.ScanActLast.Set(1);
    b.dev->status.SkipTextArea.Set(1);
    b.dev->status.Rescans.Set(0);
    b.scan().restart();
    while (b.ticks_to_next_scan(100) > 0) {
    }
    std::vector<int> rows;
    for (const ScanExtent& e : b.host.scans) rows.push_back(e.row);
    EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 4, 0}));
    // The top row's keys without the message window.
    b.host.scans.clear();
    b.dev->status.ScanActLast.Set(0);
    b.scan().restart();
    b.press(SW_1);
    while (b.ticks_to_next_scan(100) > 0) {
    }
    std::vector<int> cols;
    for (const ScanExtent& e : b.host.scans)
        if (e.cols == 1 || e.cols == 4) cols.push_back(e.col);
    EXPECT_EQ(cols, (std::vector<int>{0, 1, 6, 7}));
}

TEST(ScanSets, ChoiceOnRestart) {
    const struct {
        int seltech, type, scan_type, mode1, direction;
        ScanSet want;
    } cases[] = {
        {0, 1, 0, 1, 0, ScanSet::Direct},        {1, 1, 0, 1, 0, ScanSet::Standard},
        {1, 1, 2, 1, 0, ScanSet::Alternate},     {1, 3, 0, 1, 2, ScanSet::Directional},
        {1, 2, 0, 1, 0, ScanSet::Block},         {2, 1, 0, 0, 0, ScanSet::TwoSwitchStep},
        {2, 1, 0, 1, 0, ScanSet::TwoSwitchAuto}, {2, 4, 0, 0, 0, ScanSet::Block},
        {3, 1, 0, 1, 0, ScanSet::HeadPointer},   {4, 1, 0, 1, 0, ScanSet::Joystick},
        {4, 2, 0, 1, 0, ScanSet::Block},
    };
    for (const auto& c : cases) {
        Bare b;
        CSettings& s = b.dev->status;
        s.SpCom.Set(0);
        s.Locations.Set(c.type);
        b.set_page_type(c.type);
        s.SelTech.Set(c.seltech);
        s.ScanType.Set(c.scan_type);
        s.ScanMode1.Set(c.mode1);
        s.ScanDirection.Set(c.direction);
        b.scan().restart();
        EXPECT_EQ(b.scan().set(), c.want) << c.seltech << " type " << c.type << " got " << scan_set_name(b.scan().set());
    }
}

// ---- menus and the keyboard: keys where their own layout puts them ------------------

// A device menu: its keys are scanned where it draws them, a second button
// of an item as a key of its own.
struct ScanMenu : MenuDevice {};

TEST_F(ScanMenu, MenuKeysAreScannedWhereTheMenuDrawsThem) {
    dev.timers->input_polling = 1;
    dev.status.SelTech.Set(1);
    dev.status.ScanBeepVolume.Set(0);
    auto scans = [](const std::vector<std::string>& lines) {
        std::vector<std::string> r;
        for (const std::string& l : lines)
            if (l.rfind("scan ", 0) == 0) r.push_back(l);
        return r;
    };
    // The feedback menu's rows, one a second: four two-button items on each
    // of rows 0 to 3 (their value boxes are no keys), and the last row with
    // two items, More Items, Cancel and OK.
    auto lines = drive("wait 4500\nselect Cancel\n", [this] { dev.menus->feedback_menu(); });
    EXPECT_EQ(scans(lines), (std::vector<std::string>{"scan 0 0 1 4", "scan 1 0 1 4", "scan 2 0 1 4", "scan 3 0 1 4",
                                                      "scan 4 0 1 7"}));
    // Row 1, then its second key: the up button of Backlight Intensity.
    const int before = dev.globals.Brightness;
    lines = drive("wait 1500\nswitch 1\nwait 1300\nswitch 1\nwait 100\nselect OK\n", [this] { dev.menus->feedback_menu(); });
    EXPECT_EQ(scans(lines), (std::vector<std::string>{"scan 0 0 1 4", "scan 1 0 1 4", "scan 1 0 1 1", "scan 1 1 1 1"}));
    EXPECT_EQ(int(dev.globals.Brightness), before + 1);
    EXPECT_EQ(dev.failed_checks, 0);
}

TEST(ScanFreeLayout, OnScreenKeyboard) {
    Bare b;
    b.dev->status.SelTech.Set(2);
    b.dev->status.ScanMode1.Set(0);
    b.dev->screen->open_keyboard(1);
    b.tick();  // the layout changed: scanning starts again on the keyboard
    ASSERT_EQ(b.scan().set(), ScanSet::TwoSwitchStep);
    ASSERT_TRUE(b.scan().highlight_active());
    const QRect row0 = b.scan().highlight_rect();
    b.press(SW_1);  // move: the second row of keys
    EXPECT_GT(b.scan().highlight_rect().top(), row0.top());
    b.press(SW_2);  // its keys
    b.press(SW_1);  // the second key
    const QPoint c = b.scan().highlight_rect().center();
    const int want = b.dev->screen->keyboard_key_at(c.x(), c.y());
    ASSERT_GE(want, 0);
    b.dev->SwitchState |= SW_2;  // choose: the press goes out at once
    b.tick(3);
    EXPECT_EQ(b.dev->keys->next_code(), want);
    b.dev->SwitchState &= ~SW_2;
    b.tick(3);
    EXPECT_EQ(b.dev->keys->next_code(), want | KEY_RELEASE);
    EXPECT_FALSE(b.scan().running());
}

// ---- the random run ----------------------------------------------------------------------

struct SetConfig {
    const char* name;
    int seltech, type, scan_type, mode1, direction, quarter;
    bool keyboard = false;  // on the on-screen keyboard instead of a grid
};

const SetConfig kRandomSets[] = {
    {"standard", 1, 1, 0, 1, 0, 0},       {"standard blocks, mode 2", 1, 1, 0, 0, 1, 1},
    {"single key", 1, 3, 1, 1, 0, 0},     {"alternate", 1, 1, 2, 1, 0, 0},
    {"directional", 1, 1, 0, 1, 3, 0},    {"directional 2", 2, 3, 1, 0, 2, 0},
    {"two-switch step", 2, 1, 1, 0, 0, 0}, {"two-switch auto", 2, 3, 0, 1, 0, 1},
    {"joystick", 4, 1, 0, 1, 0, 0},       {"block", 1, 2, 0, 1, 0, 0},
    {"block 2", 2, 4, 1, 0, 0, 0},        {"block joystick", 4, 4, 0, 1, 0, 0},
    {"keyboard, standard", 1, 1, 0, 1, 0, 0, true}, {"keyboard, directional", 2, 1, 1, 0, 3, 0, true},
};

void PrintTo(const SetConfig& c, std::ostream* os) { *os << c.name; }

class ScanRandom : public ::testing::TestWithParam<SetConfig> {};

// Random switch events through the debounce, with screen redraws between.
TEST_P(ScanRandom, SwitchEventsWithoutAFailedCheck) {
    const SetConfig& c = GetParam();
    const uint32_t lines[] = {SW_INPUT0, SW_1, SW_2, SW_INPUT3, SW_INPUT4};
    {
        Bare b;
        CSettings& s = b.dev->status;
        s.SpCom.Set(c.type == 1 ? 2 : 0);
        s.Locations.Set(c.type);
        b.set_page_type(c.type);
        s.SelTech.Set(c.seltech);
        s.ScanType.Set(c.scan_type);
        s.ScanMode1.Set(c.mode1);
        s.ScanDirection.Set(c.direction);
        s.QuarterRC.Set(c.quarter);
        s.ScanSpeed.Set(0);
        s.AutoRestart.Set(1);
        if (c.keyboard) b.dev->screen->open_keyboard(1);
        b.scan().restart();
        ASSERT_NE(b.scan().set(), ScanSet::Direct) << c.name;
        ASSERT_NE(b.scan().set(), ScanSet::HeadPointer) << c.name;
        std::mt19937 rng(1234);
        const int width = screen_width(*b.dev);
        long drawn = 0;
        // The keyboard runs are extra (the keyboard's own layout is asked for
        // every key): fewer events.
        const int events = c.keyboard ? 20000 : 100000;
        for (int n = 0; n < events; ++n) {
            b.dev->SwitchState ^= lines[rng() % 5];
            b.tick(1 + int(rng() % 3));
            if (rng() % 500 == 0) b.dev->screen->redraw_all();
            if (rng() % 2000 == 0) s.AutoRestart.Set(!s.AutoRestart);
            b.dev->keys->flush_keys();
            if (b.scan().highlight_active()) {
                ++drawn;
                const ScanExtent& e = b.scan().extent();
                const QRect r = b.scan().highlight_rect().intersected(QRect(0, -1, width + 1, SCREEN_HEIGHT + 1));
                ASSERT_FALSE(r.isEmpty()) << c.name;
                if (!c.keyboard) {
                    ASSERT_GE(e.row, 0) << c.name;
                    ASSERT_LE(e.row + e.rows, Scanning::scan_rows(c.type)) << c.name;
                    ASSERT_LE(e.col + e.cols, e.row == 0 ? 8 : Scanning::scan_cols(c.type)) << c.name;
                    const QRect full = b.scan().highlight_rect();
                    ASSERT_GE(full.left(), 0) << c.name;
                    ASSERT_GE(full.top(), -1) << c.name;
                    ASSERT_LE(full.right(), width) << c.name;
                    ASSERT_LE(full.bottom(), SCREEN_HEIGHT - 1) << c.name;
                }
            }
            ASSERT_EQ(b.scan().suspension(), 0) << c.name;
        }
        EXPECT_GT(drawn, 1000) << c.name;
        EXPECT_EQ(b.host.checks, std::vector<std::string>{}) << c.name;
        EXPECT_EQ(b.dev->failed_checks, 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(EverySet, ScanRandom, ::testing::ValuesIn(kRandomSets),
                         [](const ::testing::TestParamInfo<SetConfig>& i) { return std::to_string(i.index); });

// ---- threads ------------------------------------------------------------------------------

// The real tick thread: timer callbacks only set flags, the steps run here.
struct ThreadedHost : ScanHost {
    bool drives_timers() const override { return false; }
};

TEST(ScanThreads, TickThreadOnlySetsFlags) {
    ThreadedHost host;
    const fs::path home = fs::temp_directory_path() / ("lt-scan-thr-" + std::to_string(::getpid()));
    fs::create_directories(home);
    {
        Device dev(host, home);
        ASSERT_TRUE(dev.timers->thread_running());
        dev.timers->input_polling = 1;
        dev.status.SelTech.Set(1);
        dev.status.ScanSpeed.Set(0);
        dev.status.AutoRestart.Set(1);
        dev.scanning->restart();
        std::mt19937 rng(7);
        const uint32_t lines[] = {SW_1, SW_2, SW_INPUT3};
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < until) {
            dev.SwitchState ^= lines[rng() % 3];
            for (int i = 0; i < 10; ++i) {
                dev.scanning->step();
                dev.screen->idle();
                dev.keys->flush_keys();
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        }
        EXPECT_GT(host.scans.size(), 10u);
        EXPECT_TRUE(host.checks.empty());
    }
    std::error_code ec;
    fs::remove_all(home, ec);
}

// ---- scenarios on the stock vocabularies --------------------------------------------------

// A stock set as user area 1 of a fresh program directory.
struct StockSet {
    HeadlessDevice hd;
    explicit StockSet(const char* set) {
        const fs::path seed = fs::path(LT_BINARY_DIR) / "home-seed" / "VOC";
        EXPECT_TRUE(fs::exists(seed / set)) << set << " was not built";
        fs::copy(seed, hd.home / "VOC", fs::copy_options::recursive);
        for (const auto& e : fs::directory_iterator(seed / set))
            if (e.is_regular_file())
                fs::copy_file(e.path(), hd.home / "VOC" / e.path().filename(), fs::copy_options::overwrite_existing);
        hd.run("");
        hd.dev->status.ScanBeepVolume.Set(0);
    }
    std::vector<std::string> lines(const std::string& script, const char* prefix) {
        std::vector<std::string> r;
        for (const std::string& l : hd.run(script))
            if (l.rfind(prefix, 0) == 0) r.push_back(l);
        return r;
    }
};

TEST(ScanScenario, OneSwitchSelectsRowTwoColumnThreeOnThirtyTwoKeys) {
    StockSet s("PAGES32");
    s.hd.dev->status.SelTech.Set(1);
    // Rows step every second: row 2 is lit from 2 s to 3 s, its key 3 from 3 s
    // after the press.
    const std::vector<std::string> out = s.hd.run("wait 2500\nswitch 1\nwait 2800\nswitch 1\nwait 500\n");
    std::vector<std::string> scans, said;
    for (const std::string& l : out) {
        if (l.rfind("scan ", 0) == 0) scans.push_back(l);
        if (l.rfind("output ", 0) == 0) said.push_back(l);
    }
    EXPECT_EQ(scans, (std::vector<std::string>{"scan 0 0 1 8", "scan 1 0 1 8", "scan 2 0 1 8", "scan 2 0 1 1",
                                               "scan 2 1 1 1", "scan 2 2 1 1", "scan 2 3 1 1"}));
    EXPECT_EQ(said, std::vector<std::string>{"output PAG play "});
}

TEST(ScanScenario, TwoSwitchStepCompletesAnIconSequence) {
    StockSet s("DEFAULT");
    CSettings& st = s.hd.dev->status;
    ASSERT_EQ(int(st.SpCom), COMM_MODE);
    st.SelTech.Set(2);
    st.ScanMode1.Set(0);
    // Switch 1 moves, switch 2 chooses: I (1, 0), want (1, 3), drink (2, 2).
    const std::string script =
        "switch 1\nswitch 2\nswitch 2\n"                                  // row 1, key 0: I
        "switch 1\nswitch 1\nswitch 2\nswitch 1\nswitch 1\nswitch 1\nswitch 2\n"  // want
        "switch 1\nswitch 1\nswitch 1\nswitch 2\nswitch 1\nswitch 1\nswitch 2\n"  // drink
        "wait 200\n";
    const std::vector<std::string> said = s.lines(script, "output ");
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "output SEM I want something to drink ");
    EXPECT_EQ(s.hd.dev->scanning->set(), ScanSet::TwoSwitchStep);
    EXPECT_FALSE(s.hd.dev->scanning->running());  // a choice ends the cycle
}

TEST(ScanScenario, TwoSwitchStepStopsAfterInactivity) {
    StockSet s("DEFAULT");
    s.hd.dev->status.SelTech.Set(2);
    s.hd.dev->status.ScanMode1.Set(0);
    s.hd.run("switch 1\nwait 1000\n");
    EXPECT_TRUE(s.hd.dev->scanning->running());
    s.hd.run("wait 6500\n");  // 6 x the step period without a press
    EXPECT_FALSE(s.hd.dev->scanning->running());
}

TEST(ScanScenario, DwellSelectsOnceAndMovingOffSelectsNothing) {
    StockSet s("PAGES32");
    s.hd.dev->status.SelTech.Set(3);
    // "play" is key (2, 3) of the five-row grid.
    const int x = 1 + 3 * 80 + 37, y = 4 + 2 * 95 + 41;
    const std::string at = "point " + std::to_string(x) + " " + std::to_string(y) + "\n";
    EXPECT_EQ(s.lines(at + "wait 3000\n", "output "), std::vector<std::string>{"output PAG play "});
    EXPECT_EQ(s.hd.dev->scanning->set(), ScanSet::HeadPointer);
    // Resting on: still once.
    EXPECT_EQ(s.lines("wait 3000\n", "output "), std::vector<std::string>{});
    // Away before the acceptance time: nothing.
    EXPECT_EQ(s.lines("point 320 50\nwait 200\n" + at + "wait 500\npoint 320 50\nwait 3000\n", "output "),
              std::vector<std::string>{});
    EXPECT_EQ(s.hd.dev->failed_checks, 0);
}

TEST(ScanScenario, AuditoryPromptsAsKeysAreLit) {
    StockSet s("PAGES32");
    s.hd.dev->status.SelTech.Set(1);
    s.hd.dev->status.AudPrompts.Set(1);
    // Row 2 chosen: each of its keys asks for its prompt as it is lit, and the
    // scan goes on (a prompt that cannot be played holds it six steps at most).
    const std::vector<std::string> out = s.hd.run("wait 2500\nswitch 1\nwait 14000\n");
    std::vector<std::string> speak, keys;
    for (const std::string& l : out) {
        if (l.rfind("speak ", 0) == 0 && l.find("\\X") != std::string::npos) speak.push_back(l.substr(l.size() - 11));
        if (l.rfind("scan 2 ", 0) == 0 && l.size() > 8 && l.substr(l.size() - 3) == "1 1") keys.push_back(l);
    }
    ASSERT_GE(speak.size(), 2u);
    EXPECT_EQ(speak[0], "X040020.WAV");
    EXPECT_EQ(speak[1], "X040021.WAV");
    EXPECT_GE(keys.size(), 3u);
    EXPECT_EQ(speak.size(), keys.size());
}

TEST(ScanScenario, ScreenAsSwitch) {
    StockSet s("PAGES32");
    s.hd.dev->status.SelTech.Set(1);
    s.hd.dev->status.ScreenAsSwitch.Set(1);
    // Touches anywhere act as switch 1: row 2, then key 3.
    const std::vector<std::string> said =
        s.lines("wait 2500\ntouch 600 400\nwait 3300\ntouch 10 10\nwait 500\n", "output ");
    EXPECT_EQ(said, std::vector<std::string>{"output PAG play "});
}


// A switch user with two switches (step scanning) reaches the toolbox through a
// key of the page, opens the access-method menu, raises "Scanning Speed" and
// leaves with OK: switches alone, and the setting is in the settings file.
TEST(ScanScenario, SwitchUserChangesScanningSpeedInTheToolbox) {
    StockSet s("PAGES32");
    Device& dev = *s.hd.dev;
    // "I" (row 1, column 0 of Home) becomes a key that opens the toolbox.
    const unsigned char tools[] = {0xA4, 149};  // GOTO-TOOLBOX
    ASSERT_EQ(dev.pages->PageSetKey(dev.pages->current_page(), 16, tools, 2, "TOOLS", "Tools", 0, 21), 1);
    dev.status.SelTech.Set(2);
    dev.status.ScanMode1.Set(0);
    dev.status.ScanSpeed.Set(10);
    const std::string script =
        "switch 1\nswitch 2\nswitch 2\nwait 500\n"                   // row 1, key 0: Tools
        "switch 1\nswitch 2\nswitch 1\nswitch 1\nswitch 2\nwait 100\n"  // toolbox row 0, key 2: Access
        "switch 1\nswitch 2\nswitch 1\nswitch 2\nwait 100\n"           // menu row 1, its second key: up
        "switch 1\nswitch 1\nswitch 1\nswitch 1\nswitch 1\nswitch 2\n"  // menu row 4 ...
        "switch 1\nswitch 1\nswitch 1\nswitch 1\nswitch 1\nswitch 1\nswitch 2\nwait 500\n";  // ... its 7th: OK
    const std::vector<std::string> out = s.hd.run(script);
    auto has = [&](const std::string& line) { return std::find(out.begin(), out.end(), line) != out.end(); };
    EXPECT_TRUE(has("menu Access Method|Scan Top Row|Scanning Speed|Acceptance Time|Scan Mode|Scan Type|"
                    "Scan Auto Restart|Release Time|Activation Delay|Selection Type|More Items|Cancel|OK"));
    EXPECT_TRUE(has("value Scanning Speed 1.10 sec"));
    EXPECT_EQ(int(dev.status.ScanSpeed), 11);
    EXPECT_FALSE(dev.menus->open());
    EXPECT_EQ(dev.pages->current_page(), TOOLBOX_PAGE);
    // OK saved the settings file.
    std::ifstream in(dev.paths.map(dev.settings->user_file(dev.globals.Area)), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(file.find("\nScanSpeed=11\r"), std::string::npos);
    // Scanning goes on over the toolbox page, with the new speed.
    EXPECT_EQ(dev.scanning->set(), ScanSet::TwoSwitchStep);
    EXPECT_EQ(dev.scanning->step_period(), 110);
    EXPECT_EQ(dev.failed_checks, 0);
}


// With the prompt recordings there, every lit row and key hands its prompt to
// the player, which (silent on virtual time) ends it at once: the scan goes on
// at its own pace, never waiting out the six steps' limit.
TEST(ScanScenario, EveryPromptIsPlayedAndTheScanKeepsItsPace) {
    StockSet s("PAGES32");
    const fs::path rsp = s.hd.home / "RSP" / "1";
    fs::create_directories(rsp);
    const fs::path some = fs::path(LT_BINARY_DIR) / "home-seed" / "RSP" / "3" / "P040020.WAV";
    for (int c = 0x20; c < 0x28; ++c) {
        char key[32];
        std::snprintf(key, sizeof key, "X0400%02X.WAV", c);
        fs::copy_file(some, rsp / key);
    }
    for (int row = 0; row < 5; ++row) fs::copy_file(some, rsp / ("W0400" + std::to_string(row) + "0.WAV"));
    s.hd.dev->status.SelTech.Set(1);
    s.hd.dev->status.AudPrompts.Set(1);
    s.hd.dev->status.Rescans.Set(0);
    // Rows at 0, 1 and 2 s, row 2 chosen; its 8 keys lit a second apart.
    const std::vector<std::string> out = s.hd.run("wait 2500\nswitch 1\nwait 9000\n");
    std::vector<std::string> speak, lit;
    for (const std::string& l : out) {
        if (l.rfind("speak ", 0) == 0) speak.push_back(l.substr(l.size() - 11));
        if (l.rfind("scan ", 0) == 0) lit.push_back(l);
    }
    EXPECT_EQ(speak, (std::vector<std::string>{"W040000.WAV", "W040010.WAV", "W040020.WAV", "X040020.WAV",
                                               "X040021.WAV", "X040022.WAV", "X040023.WAV", "X040024.WAV",
                                               "X040025.WAV", "X040026.WAV", "X040027.WAV"}));
    EXPECT_EQ(lit.size(), speak.size());
    EXPECT_EQ(s.hd.dev->speech->speaking(), 0);
    EXPECT_EQ(s.hd.dev->failed_checks, 0);
}

}  // namespace
}  // namespace lt::test
