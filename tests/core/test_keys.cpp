#include <gtest/gtest.h>

#include <set>

#include "core/device.h"
#include "core/keys.h"
#include "core/timers.h"
#include "support/headless_device.h"
#include "support/test_host.h"

using namespace lt;

namespace {
// A key-input fixture whose host pump runs one tick per wait and answers
// get_key from what the test queued.
struct KeysTest : ::testing::Test {
    struct Host : test::TestHost {
        Device* dev = nullptr;
        void pump(bool block) override {
            ++pumps;
            if (block) dev->timers->tick();
        }
    } host;
    Device dev{host, "/nonexistent"};
    KeyInput& keys = *dev.keys;
    KeysTest() {
        host.dev = &dev;
        dev.status.Beeps.Set(0);
    }
};
}  // namespace

TEST_F(KeysTest, RingWrapsAroundAndGetKeySkipsReleases) {
    // Three rounds of press+release pairs take the indices around the ring.
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 3; ++k) {
            keys.post_key(k + 10 * round);
            keys.post_key((k + 10 * round) | KEY_RELEASE);
        }
        EXPECT_EQ(keys.queued(), 6);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(keys.get_key(0), k + 10 * round);
        EXPECT_EQ(keys.queued(), 1);  // the last release stays until the next read
        keys.flush_keys();
        EXPECT_TRUE(keys.queue_empty());
    }
}

TEST_F(KeysTest, FlagsDecideWhatGetKeyReturns) {
    struct Case {
        int code, flags, expect;
    } cases[] = {
        {KEY_TOOLS, GK_ACCEPT_TOOLS, KEY_TOOLS}, {KEY_TOOLS, 0, 5},
        {KEY_USER1, GK_ACCEPT_USER1, KEY_USER1}, {KEY_USER1, GK_ACCEPT_USER2, 5},
        {KEY_USER2, GK_ACCEPT_USER2, KEY_USER2}, {KEY_TIMEOUT, GK_ACCEPT_TIMEOUT, KEY_TIMEOUT},
        {KEY_TIMEOUT, 0, 5},
    };
    dev.status.SpeakDisplay.Set(0);
    for (const Case& c : cases) {
        keys.queue_key(c.code, 1);
        keys.queue_key(5, 1);
        EXPECT_EQ(keys.get_key(c.flags), c.expect) << c.code << " flags " << c.flags;
        keys.flush_keys();
    }
    // A PC key arrives as key 0 only when PC keys are accepted.
    dev.PendingPcKey = 'a';
    EXPECT_EQ(keys.get_key(GK_ACCEPT_PC_KEYS), 0);
    EXPECT_EQ(keys.current_pc_key(), 'a');
    dev.PendingPcKey = 'b';
    keys.queue_key(7, 1);
    EXPECT_EQ(keys.get_key(0), 7);  // the queue comes first; 'b' waits
    EXPECT_EQ(dev.PendingPcKey, uint32_t('b'));
}

TEST_F(KeysTest, UngetPutsCodesBackInOrder) {
    keys.queue_key(9, 1);
    const int back[] = {1, 2, 3};
    keys.unget_keys(back, 3);
    for (int want : {1, 2, 3, 9}) EXPECT_EQ(keys.get_key(0), want);
}

TEST_F(KeysTest, AutoRepeatFollowsTheTableAndStopsOnRelease) {
    dev.status.AutoRepeat.Set(1);  // 800 ms, then every 100 ms
    keys.post_key(3);
    EXPECT_EQ(keys.get_key(0), 3);
    for (int i = 0; i < 15; ++i) dev.timers->tick();
    EXPECT_TRUE(keys.queue_empty());
    dev.timers->tick();  // 16 ticks = 800 ms
    EXPECT_EQ(keys.queued(), 1);
    for (int i = 0; i < 4; ++i) dev.timers->tick();  // 200 ms: two more
    EXPECT_EQ(keys.queued(), 3);
    keys.post_key(3 | KEY_RELEASE);
    for (int i = 0; i < 40; ++i) dev.timers->tick();
    EXPECT_EQ(keys.queued(), 4);
}

TEST_F(KeysTest, AutoRepeatTickOnlyQueuesAndTheReaderDecides) {
    dev.status.AutoRepeat.Set(1);  // 800 ms, then every 100 ms
    dev.status.Beeps.Set(1);
    dev.status.PredSel.Set(1);  // predictive selection: only drawn keys can be selected
    dev.status.IconPred.Set(1);
    dev.status.SpCom.Set(1);  // page mode, layout type 1: a key's drawn mark is its own
    std::set<int> drawn{3, 4};
    int asked = 0;
    dev.seams.key_drawn_mark = [&](int code) {
        ++asked;
        return drawn.count(code) ? 16 : 0;
    };
    keys.queue_key(3, 1);
    EXPECT_EQ(keys.get_key(0), 3);
    const int clicks = host.click_beeps;
    for (int i = 0; i < 20; ++i) dev.timers->tick();  // the delay and two intervals
    // The tick wrote three repeats and did nothing else: no page state read, no click.
    EXPECT_EQ(keys.queued(), 3);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(host.click_beeps, clicks);
    // The reader checks each repeat and clicks for it.
    EXPECT_EQ(keys.get_key(0), 3);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(host.click_beeps, clicks + 1);
    // The key is no longer drawn (the page changed): its repeats are dropped
    // and the repeat stops.
    drawn.erase(3);
    keys.queue_key(4, 1);
    EXPECT_EQ(keys.get_key(0), 4);
    EXPECT_EQ(asked, 3);
    keys.queue_key(4 | KEY_RELEASE, 1);
    for (int i = 0; i < 40; ++i) dev.timers->tick();
    EXPECT_EQ(keys.queued(), 1);  // only the release
    EXPECT_TRUE(host.checks.empty());
}

TEST_F(KeysTest, SwitchLinesDebounceIntoEventsAndButtonKeys) {
    dev.status.AccTime.Set(2);      // a press passes after 20 units
    dev.status.ReleaseTime.Set(0);  // a release after 3
    dev.timers->input_polling = 1;
    // First change uses the initial period (3 units: one tick).
    dev.SwitchState |= SW_1;
    dev.timers->tick();  // line 1 starts its timer
    EXPECT_EQ(keys.read_switch_event(), -1);
    dev.timers->tick();  // expired: reported
    EXPECT_EQ(keys.read_switch_event(), int(SW_1));
    dev.SwitchState &= ~SW_1;
    dev.timers->tick();  // release starts the release-time period (ReleaseTime 0: 3 units)
    dev.timers->tick();
    EXPECT_EQ(keys.read_switch_event(), int(SW_1 | KEY_RELEASE));
    // A change undone before its timer runs out is not reported.
    dev.SwitchState |= SW_1;  // period now AccTime: 20 units = 4 ticks
    dev.timers->tick();
    dev.SwitchState &= ~SW_1;
    dev.timers->tick();
    for (int i = 0; i < 6; ++i) dev.timers->tick();
    EXPECT_EQ(keys.read_switch_event(), -1);
    // The Tools button line posts the Tools key, press and release.
    dev.SwitchState |= SW_TOOLS;
    dev.timers->tick();
    dev.timers->tick();
    EXPECT_TRUE(keys.tools_held());
    dev.SwitchState &= ~SW_TOOLS;
    dev.timers->tick();
    dev.timers->tick();
    EXPECT_EQ(keys.get_key(GK_ACCEPT_TOOLS), KEY_TOOLS);
    EXPECT_FALSE(keys.tools_held());
}

TEST_F(KeysTest, TouchOnReleaseSelectsOnlyTheKeyUnderThePointerAtRelease) {
    dev.status.SpCom.Set(1);  // page mode, 8 x 4 grid below the window
    dev.status.UseKeyRelease.Set(1);
    keys.post_touch(10, 150, true);   // key 0 (row 0, col 0)
    keys.post_touch(100, 150, true);  // slides to key 1
    EXPECT_TRUE(keys.queue_empty());
    keys.post_touch(100, 150, false);
    EXPECT_EQ(keys.get_key(0), 1);
    EXPECT_EQ(keys.queued(), 1);  // its release
}

TEST_F(KeysTest, KeyAtMapsTheGridInBothWidths) {
    dev.status.SpCom.Set(1);
    struct Case {
        bool wide;
        int x, y, key;
    } cases[] = {
        {false, 1, 100, 0},   {false, 80, 100, 0},  {false, 81, 100, 1},  {false, 639, 479, 7 + 3 * 16},
        {false, 81, 195, 17}, {true, 101, 100, 1},  {true, 100, 100, 0},  {true, 799, 195, 7 + 16},
        {false, 0, 200, -1},  {false, 300, 50, -1},
    };
    for (const Case& c : cases) {
        dev.globals.WideScreen.Set(c.wide, 0);
        EXPECT_EQ(keys.key_at(c.x, c.y), c.key) << c.x << "," << c.y << (c.wide ? " wide" : "");
    }
    dev.globals.WideScreen.Set(0, 0);
    EXPECT_EQ(keys.key_at(640, 10), -1);
    ASSERT_EQ(host.checks.size(), 1u);
    EXPECT_NE(host.checks[0].find("x >= 0 && x < SCREEN_WIDTH"), std::string::npos);
}

TEST(PowerButton, ShutsDownOnlyAfterItsRelease) {
    test::HeadlessDevice hd;
    int saves = 0;
    hd.dev->seams.save_all = [&] { ++saves; };
    // Power press: the device waits for the release, then saves and ends.
    auto lines = hd.run("key 211\n");
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(hd.dev->quit, 1);
}

TEST(RandomTest, HundredThousandKeysRunWithoutAFailedCheck) {
    test::HeadlessDevice hd;
    hd.dev->status.SpCom.Set(1);  // page mode: empty pages beep, silently in this mode
    int runs = 0;
    hd.dev->seams.page_message = [&](int code, unsigned char** msg, int*) {
        ++runs;
        EXPECT_TRUE(code >= 0 && code <= 72) << code;
        return 0;
    };
    auto lines = hd.run("random 100000\n");
    EXPECT_EQ(hd.dev->failed_checks, 0);
    EXPECT_EQ(hd.dev->keys->random_counter(), 100000);
    EXPECT_GT(runs, 50000);
    EXPECT_FALSE(hd.dev->in_random_test());
    for (const auto& l : lines) EXPECT_NE(l.rfind("check", 0), 0u) << l;
}
