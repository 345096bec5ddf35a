// Rounding divisions: half away from zero for positive divisors, the formula's result for
// negative ones, and no trap for a zero divisor or a quotient beyond the result type.
#include "kext/VorlUtils.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace {

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

struct DivCase {
    int64_t a;
    int64_t b;
    int64_t quotient;
};

// Cases that hold in both widths.
const DivCase kCommonCases[] = {
    {7, 2, 4},
    {-7, 2, -4},
    {6, 4, 2}, // 1.5 rounds away from zero
    {-6, 4, -2},
    {5, 4, 1}, // 1.25 rounds down
    {-5, 4, -1},
    {7, 4, 2}, // 1.75 rounds up
    {0, 5, 0},
    {2, 5, 0}, // 0.4
    {3, 5, 1}, // 0.6
    {-2, 5, 0},
    {-3, 5, -1},
    {9, 3, 3},
    {-9, 3, -3},
    {1, 1, 1},
    // Negative divisors follow the formula: h = b / 2 for a >= 0, -(b / 2) for a < 0.
    {7, -2, -3}, // (7 - 1) / -2
    {-7, -2, 3}, // (-7 + 1) / -2
    {6, -4, -1}, // (6 - 2) / -4
    {5, -1, -5},
    // A zero divisor yields 0 instead of trapping.
    {7, 0, 0},
    {-7, 0, 0},
    {0, 0, 0},
};

TEST(RoundOffDiv, ThirtyTwoBitCases) {
    for (const DivCase& c : kCommonCases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(RoundOffDiv(static_cast<int32_t>(c.a), static_cast<int32_t>(c.b)), c.quotient);
    }
}

TEST(RoundOffDiv, SixtyFourBitCases) {
    for (const DivCase& c : kCommonCases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(RoundOffDivInt64(c.a, c.b), c.quotient);
    }
}

TEST(RoundOffDiv, ThirtyTwoBitLimitsNeitherOverflowNorTrap) {
    const struct {
        int32_t a;
        int32_t b;
        int32_t quotient;
    } kCases[] = {
        {kMax32, 2, 1073741824},      // the sum kMax32 + 1 leaves 32 bits
        {kMin32, 2, -1073741824},     // -(2^31) / 2 exactly
        {kMin32 + 1, 2, -1073741824}, // the sum -(2^31) stays in range
        {kMax32, kMax32, 1},          {kMin32, kMax32, -1}, {kMax32, 1, kMax32},
        {kMin32, 1, kMin32},          {kMin32, -1, kMax32}, // 2^31 saturates
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(RoundOffDiv(c.a, c.b), c.quotient);
    }
}

TEST(RoundOffDiv, SixtyFourBitLimitsNeitherOverflowNorTrap) {
    const DivCase kCases[] = {
        {kMax64, 2, int64_t{1} << 62}, {kMin64, 2, -(int64_t{1} << 62)},
        {kMax64, 4, int64_t{1} << 61}, {kMax64, kMax64, 1},
        {kMin64, kMax64, -1},          {kMax64, 1, kMax64},
        {kMin64, 1, kMin64},           {kMin64, -1, kMax64},
    };
    for (const DivCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(RoundOffDivInt64(c.a, c.b), c.quotient);
    }
}

TEST(RoundOffDiv, FramesFromTickDifferencesAcrossTheWrap) {
    // The engines form frames = RoundOffDivInt64(d * syt_interval * 256, syt_delta_sum) with d a
    // signed tick difference of up to half the wrap and a sum of 256 spacings.
    const int64_t sum48k = 256 * 4096; // 8 frames every 4096 ticks
    EXPECT_EQ(RoundOffDivInt64(int64_t{4096} * 8 * 256, sum48k), 8);
    EXPECT_EQ(RoundOffDivInt64(int64_t{-4096} * 8 * 256, sum48k), -8);
    EXPECT_EQ(RoundOffDivInt64(int64_t{256} * 8 * 256, sum48k), 1); // half a frame rounds up
    EXPECT_EQ(RoundOffDivInt64(int64_t{-256} * 8 * 256, sum48k), -1);
    const int64_t halfWrap = kCycleTimerWrapTicks / 2;
    EXPECT_EQ(RoundOffDivInt64(halfWrap * 8 * 256, sum48k), 192000); // 4 s at 48 kHz
    EXPECT_EQ(RoundOffDivInt64(-halfWrap * 8 * 256, sum48k), -192000);
}

} // namespace
