/*
 * Exercises the timer table a Device owns: a handle from timer_alloc gets a period and callback
 * from timer_set, is started by an explicit count or by its set period, counts down on each tick()
 * and is released with timer_free. The cases fix the arithmetic of expiry, that stop clears the
 * expired state, that suspend freezes every timer, that a callback may restart its own timer, that
 * bad handles and exhaustion only add messages to the host's checks, and that delay_ms and the
 * background thread both advance the same clock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/device.h"
#include "core/timers.h"
#include "support/test_host.h"

using namespace lt;

namespace {
struct TimersTest : ::testing::Test {
    test::TestHost host;
    Device dev{host, "/nonexistent"};
    Timers& t = *dev.timers;
};
}  // namespace

// Each tick takes 5 from the count, and the callback gets what the last tick took, 1 to 5. A count
// of 12 runs 5, 5, then 2, so it expires on tick 3 and passes 2; a count of 0 still needs one tick
// and passes 1.
TEST_F(TimersTest, CountsExpireAfterCeilOfFifthTicksWithRemainderPassedToCallback) {
    struct Case {
        int count, ticks_to_expire, callback_value;
    } cases[] = {{1, 1, 1}, {5, 1, 5}, {6, 2, 1}, {12, 3, 2}, {0, 1, 1}, {100, 20, 5}};
    for (const Case& c : cases) {
        int h = t.timer_alloc();
        std::vector<int> calls;
        t.timer_set(h, 1, [&](int v) { calls.push_back(v); });
        t.timer_start_count(h, c.count);
        for (int i = 1; i < c.ticks_to_expire; ++i) {
            t.tick();
            EXPECT_FALSE(t.timer_expired(h)) << c.count;
        }
        t.tick();
        EXPECT_TRUE(t.timer_expired(h)) << c.count;
        ASSERT_EQ(calls.size(), 1u) << c.count;
        EXPECT_EQ(calls[0], c.callback_value) << c.count;
        t.tick();  // does not fire again
        EXPECT_EQ(calls.size(), 1u);
        // timer_free takes the handle's address so that it can reset the caller's copy to -1.
        t.timer_free(&h);
        EXPECT_EQ(h, -1);
    }
    EXPECT_TRUE(host.checks.empty());
}

TEST_F(TimersTest, StopClearsExpiredAndSuspendFreezesEveryTimer) {
    int h = t.timer_alloc();
    t.timer_start_count(h, 3);
    t.tick();
    ASSERT_TRUE(t.timer_expired(h));
    t.timer_stop(h);
    EXPECT_FALSE(t.timer_expired(h));

    t.timer_start_count(h, 20);
    t.suspend = 1;
    for (int i = 0; i < 10; ++i) t.tick();
    EXPECT_EQ(t.timer_remaining(h), 20);
    t.suspend = 0;
    t.tick();
    EXPECT_EQ(t.timer_remaining(h), 15);
    // A callback that restarts its timer keeps it running (auto-repeat).
    int fired = 0;
    t.timer_set(h, 10, [&](int) {
        ++fired;
        t.timer_start(h);
    });
    t.timer_start(h);
    for (int i = 0; i < 20; ++i) t.tick();
    // A period of 10 expires after 2 ticks, and the callback restarts the timer each time, so 20
    // ticks fire it 10 times.
    EXPECT_EQ(fired, 10);
}

TEST_F(TimersTest, BadHandlesAndExhaustionAreReportedNotFatal) {
    std::vector<int> held;
    for (int h; (h = t.timer_alloc()) >= 0;) held.push_back(h);
    EXPECT_LE(held.size(), size_t(TIMERS));
    host.checks.clear();
    EXPECT_EQ(t.timer_alloc(), -1);
    t.timer_start(TIMERS);
    t.timer_stop(-1);
    EXPECT_EQ(host.checks.size(), 3u);
    EXPECT_NE(host.checks[0].find("i < TIMERS"), std::string::npos);
    EXPECT_NE(host.checks[1].find("which < TIMERS && which >= 0"), std::string::npos);
    for (int h : held) t.timer_free(&h);
}

TEST_F(TimersTest, DelayServesTheHostUntilItsTicksHaveRun) {
    // The test host does not tick; drive the clock from its pump.
    struct TickingHost : test::TestHost {
        Device* dev = nullptr;
        void pump(bool) override {
            ++pumps;
            dev->timers->tick();
        }
    } h2;
    Device d2(h2, "/nonexistent");
    h2.dev = &d2;
    const long before = d2.timers->ticks();
    d2.timers->delay_ms(4000);
    // 80 ticks for 4000 ms means one tick per 50 ms.
    EXPECT_EQ(d2.timers->ticks() - before, 80);
    EXPECT_GE(h2.pumps, 80);
}

TEST(TimerThread, TicksInTheBackground) {
    struct RealTimeHost : test::TestHost {
        bool drives_timers() const override { return false; }
    } h;
    Device d(h, "/nonexistent");
    ASSERT_TRUE(d.timers->thread_running());
    int t = d.timers->timer_alloc();
    d.timers->timer_start_count(t, 10);
    for (int i = 0; i < 200 && !d.timers->timer_expired(t); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(d.timers->timer_expired(t));
}
