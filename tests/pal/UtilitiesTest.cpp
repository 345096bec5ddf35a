// The model's clock seam and quadlet swaps.
#include "pal/utilities.h"

#include <gtest/gtest.h>

namespace {

using namespace pelm::vorl;

// Time moves only when a test sets now or something sleeps, so results do not depend on the real
// clock.
struct fixed_clock final : clock_source {
    uint64_t now = 0;
    uint64_t slept = 0;
    uint64_t now_us() override { return now; }
    void sleep_us(uint64_t us) override {
        slept += us;
        now += us;
    }
};

TEST(Utilities, ClockSeamGivesMillisecondsThatWrapAt32Bits) {
    fixed_clock clock;
    clock_source* previous = set_clock_source(&clock);
    // Divided by 1000 this is 2^32 + 7 milliseconds, with 999 microseconds dropped; cut to 32
    // bits, 7 remains.
    clock.now = (uint64_t(1) << 32) * 1000 + 7999;
    EXPECT_EQ(time_ms(), 7u);
    EXPECT_EQ(time_us(), clock.now);
    sleep_ms(3);
    sleep_ms(0);
    sleep_ms(-1);
    // Only sleep_ms(3) counts, as 3 * 1000; zero and negative times add nothing.
    EXPECT_EQ(clock.slept, 3000u);
    EXPECT_EQ(set_clock_source(previous), &clock);
}

TEST(Utilities, QuadletSwaps) {
    uint32_t q[2] = {0x01020304, 0xA0B0C0D0};
    swap_quadlets(q, 0);
    EXPECT_EQ(q[0], 0x01020304u);
    swap_quadlets(q, 2);
    EXPECT_EQ(q[0], 0x04030201u);
    EXPECT_EQ(q[1], 0xD0C0B0A0u);
    uint32_t out[2] = {};
    // q is already swapped, so swapping its first quadlet again gives the original value, and a
    // count of 1 leaves out[1] untouched.
    swap_copy_quadlets(out, q, 1);
    EXPECT_EQ(out[0], 0x01020304u);
    EXPECT_EQ(out[1], 0u);
}

} // namespace
