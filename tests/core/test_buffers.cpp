/*
 * Tests the buffer pools of a Device built over a TestHost, whose failed checks are recorded as
 * text in host.checks. Requests go to a pool of 64-, 256- or 8192-byte buffers and spill into the
 * next larger pool when one runs out. Each buffer_get carries a caller number that appears in
 * reports, and the tests cover guard damage, bad frees and an exhausted large pool.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/buffers.h"
#include "core/device.h"
#include "support/test_host.h"

using namespace lt;

namespace {
struct Fixture : ::testing::Test {
    test::TestHost host;
    Device dev{host, "/nonexistent"};
    BufferPools& pools = *dev.buffers;
};
}  // namespace

TEST_F(Fixture, SmallRequestsSpillIntoMediumThenLarge) {
    // Room for every small and medium buffer plus one more, which must come from the large pool.
    unsigned char* taken[BufferPools::kSmall + BufferPools::kMedium + 1];
    for (int i = 0; i < BufferPools::kSmall; ++i) {
        taken[i] = pools.buffer_get(1, 10);
        EXPECT_EQ(pools.buffer_capacity(taken[i]), 64u);
    }
    for (int i = 0; i < BufferPools::kMedium; ++i)
        EXPECT_EQ(pools.buffer_capacity(taken[BufferPools::kSmall + i] = pools.buffer_get(2, 10)), 256u);
    unsigned char*& last = taken[BufferPools::kSmall + BufferPools::kMedium];
    last = pools.buffer_get(3, 10);
    EXPECT_EQ(pools.buffer_capacity(last), 8192u);
    // Freeing every buffer brings the in-use count back to zero without any failed check.
    for (auto& p : taken) pools.buffer_free(&p);
    EXPECT_EQ(pools.in_use(), 0);
    EXPECT_TRUE(host.checks.empty());
}

TEST_F(Fixture, FitReplacesSmallBufferWithZeroedLargerOne) {
    unsigned char* p = pools.buffer_get(7, 10);
    std::memset(p, 'x', 64);
    unsigned char* q = p;
    // Asking for 100 bytes from a 64-byte buffer gives a zeroed 256-byte one, so the old 'x' bytes
    // are not carried over; the in-use count stays 1 because the old buffer is released.
    pools.buffer_fit(&q, 100);
    EXPECT_EQ(pools.buffer_capacity(q), 256u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(q[i], 0);
    EXPECT_EQ(pools.in_use(), 1);
    unsigned char* r = nullptr;
    pools.buffer_fit(&r, 5);  // null gets a new buffer
    EXPECT_EQ(pools.buffer_capacity(r), 64u);
    unsigned char* keep = q;
    // 200 fits in the 256-byte capacity, so the pointer does not change.
    pools.buffer_fit(&q, 200);  // large enough: kept
    EXPECT_EQ(q, keep);
    pools.buffer_free(&q);
    pools.buffer_free(&r);
}

TEST_F(Fixture, GuardDamageIsReportedWithCallSiteAndRepaired) {
    unsigned char* p = pools.buffer_get(42, 64);
    // The request of 64 fills a 64-byte buffer exactly, so index 64 is the first byte of the guard
    // word.
    p[64] = 0;  // overrun into the guard word
    // The damage is found on the next get, and the report names the pool and caller 42.
    unsigned char* q = pools.buffer_get(1, 1);
    ASSERT_EQ(host.checks.size(), 1u);
    EXPECT_EQ(host.checks[0], "\\buf64:42 buffer error");
    pools.buffer_check();
    EXPECT_EQ(host.checks.size(), 1u);  // repaired
    pools.buffer_free(&p);
    pools.buffer_free(&q);
}

// The first free returns 1 and nulls the pointer. Freeing the stale copy, a stack array and a null
// pointer each adds one report, and the null free returns 0.
TEST_F(Fixture, DoubleFreeForeignAndNullAreReportedAndHarmless) {
    unsigned char* p = pools.buffer_get(5, 300);
    unsigned char* copy = p;
    EXPECT_EQ(pools.buffer_free(&p), 1);
    EXPECT_EQ(p, nullptr);
    pools.buffer_free(&copy);
    unsigned char local[8];
    unsigned char* foreign = local;
    pools.buffer_free(&foreign);
    unsigned char* null = nullptr;
    EXPECT_EQ(pools.buffer_free(&null), 0);
    ASSERT_EQ(host.checks.size(), 3u);
    EXPECT_NE(host.checks[0].find("p8k->in_use"), std::string::npos);
    EXPECT_NE(host.checks[1].find("found"), std::string::npos);
    EXPECT_NE(host.checks[2].find("*bptr != NULL"), std::string::npos);
    EXPECT_EQ(pools.in_use(), 0);
}

// With every large buffer held, an extra request is still met with a usable 8192-byte buffer. The
// report lists the caller, the size and the callers of the held buffers, starting 10 11 12.
TEST_F(Fixture, ExhaustedLargePoolReportsAndStillReturnsUsableBuffer) {
    unsigned char* big[BufferPools::kLarge];
    for (int i = 0; i < BufferPools::kLarge; ++i) big[i] = pools.buffer_get(10 + i, 5000);
    unsigned char* extra = pools.buffer_get(99, 5000);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(pools.buffer_capacity(extra), 8192u);
    std::memset(extra, 1, 8192);
    ASSERT_EQ(host.checks.size(), 1u);
    EXPECT_NE(host.checks[0].find("caller: 99 size: 5000 10 11 12"), std::string::npos);
    pools.buffer_free(&extra);
    for (auto& p : big) pools.buffer_free(&p);
    // Once everything is freed, the check finds nothing more to report.
    pools.buffer_check();
    EXPECT_EQ(host.checks.size(), 1u);
}
