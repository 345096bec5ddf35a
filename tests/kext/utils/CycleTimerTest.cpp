// Cycle-timer arithmetic: tick values of cycle-timer values, signed tick differences across the
// 8 s wrap with their tie rule, SYT extension against a receive cycle, and SYT spacings.
#include "kext/VorlUtils.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>

namespace {

// Checks the tick arithmetic with tables of edge cases, then with sweeps or random values that
// compare results against independently computed ones. The small builders pack seconds, cycles and
// offsets into the three bit layouts the functions take, so cases can be written as times. Results
// are held to a wrap of 8 s for full times and 16 cycles for SYT values, and most edge cases sit
// on or beside those limits.
constexpr uint32_t W = kCycleTimerWrapTicks;
// 98304000 ticks, or 4 s: the largest distance a signed difference can have in either direction.
constexpr int32_t kHalfWrap = static_cast<int32_t>(W / 2);

// Seconds start at bit 25, the cycle at bit 12, and the offset fills the low 12 bits. Nothing is
// masked, so an oversized field would spill into the next one. CycleTimer(1, 2, 0x10) gives
// 0x02002010.
constexpr uint32_t CycleTimer(uint32_t seconds, uint32_t cycle, uint32_t offset) {
    return seconds << 25 | cycle << 12 | offset;
}

// Three bits of seconds above a 13-bit cycle; seconds are reduced modulo 8. Second 2, cycle 7983
// gives 0x5F2F.
constexpr uint16_t CycleTime16(uint32_t seconds, uint32_t cycle) {
    return static_cast<uint16_t>((seconds & 7) << 13 | cycle);
}

// Holds only the low four bits of a cycle above a 12-bit offset, so Syt(15, 1) is 0xF001 and the
// full cycle has to be recovered from a reference.
constexpr uint16_t Syt(uint32_t cycleNibble, uint32_t offset) {
    return static_cast<uint16_t>(cycleNibble << 12 | offset);
}

// Fixed, so a failing random case comes back on the next run.
constexpr uint32_t kSeed = 20240611;

TEST(CycleTimer, WrapIsEightSecondsOfTicks) {
    EXPECT_EQ(kTicksPerCycle, 3072u);
    EXPECT_EQ(kTicksPerSecond, 24576000u);
    EXPECT_EQ(W, 0xBB80000u);
}

// Results are not reduced to the wrap, yet they fit 32 bits for every input: all ones gives
// 1024191 * 3072 + 4095 = 3146318847.
TEST(CycleTimer, TstampToOffsetsUsesAllSevenSecondsBits) {
    const struct {
        uint32_t cycleTimer;
        uint32_t ticks;
    } kCases[] = {
        {0, 0},
        {CycleTimer(0, 0, 3071), 3071},
        {CycleTimer(0, 1, 0), 3072},
        {CycleTimer(1, 0, 0), 24576000},
        {CycleTimer(7, 7999, 3071), W - 1}, // the last tick before the wrap
        {CycleTimer(8, 0, 0), W},           // callers reduce what exceeds the wrap
        {CycleTimer(127, 7999, 3071), 127 * 24576000u + 7999 * 3072 + 3071},
        // Malformed fields still give their arithmetic value, without 32-bit wrap.
        {0xFFFFFFFF, (127 * 8000u + 8191) * 3072 + 4095},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(tstampToOffsets(c.cycleTimer), c.ticks) << std::hex << c.cycleTimer;
    }
}

// For a = 100 and b = W - 100 the plain difference is 200 - W, more than half a wrap below zero,
// so adding W gives 200. At exactly half a wrap the sign is opposite to the plain difference,
// which keeps swapping a and b equal to negating the result. Inputs past the wrap are reduced
// first: 0xFFFFFFFF leaves 166199295, and minus W that is -30408705.
TEST(CycleTimer, ExtOffsetDiffTakesTheShortWayAroundTheWrap) {
    const struct {
        uint32_t a;
        uint32_t b;
        int32_t diff;
    } kCases[] = {
        {5, 5, 0},
        {10, 3, 7},
        {3, 10, -7},
        {0, W - 1, 1},
        {W - 1, 0, -1},
        {100, W - 100, 200},
        {W - 100, 100, -200},
        // Exactly half the wrap: a - b = W/2 gives -W/2, b - a = W/2 gives +W/2.
        {W / 2, 0, -kHalfWrap},
        {0, W / 2, kHalfWrap},
        {W - 1, W / 2 - 1, -kHalfWrap},
        {W / 2 - 1, W - 1, kHalfWrap},
        // Just inside half the wrap either way.
        {W / 2 - 1, 0, kHalfWrap - 1},
        {W / 2 + 1, 0, -(kHalfWrap - 1)},
        {0, W / 2 - 1, -(kHalfWrap - 1)},
        {0, W / 2 + 1, kHalfWrap - 1},
        // Values at or past the wrap count modulo it.
        {W, 0, 0},
        {W + 5, 0, 5},
        {0, W + 5, -5},
        {0xFFFFFFFF, 0, static_cast<int32_t>(0xFFFFFFFFu % W) - static_cast<int32_t>(W)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "a " << c.a << " b " << c.b);
        EXPECT_EQ(extOffsetDiff(c.a, c.b), c.diff);
    }
}

TEST(CycleTimer, ExtOffsetDiffIsTheDifferenceModuloTheWrap) {
    SCOPED_TRACE(testing::Message() << "seed " << kSeed);
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<uint32_t> tick(0, W - 1);
    for (int i = 0; i < 100000; ++i) {
        const uint32_t a = tick(rng);
        const uint32_t b = tick(rng);
        const int32_t d = extOffsetDiff(a, b);
        ASSERT_LE(d, kHalfWrap) << a << " " << b;
        ASSERT_GE(d, -kHalfWrap) << a << " " << b;
        // Widened to 64 bits because a - b can be negative. The remainder must be 0 whichever sign
        // the dividend has.
        const int64_t residue = (int64_t{d} - (int64_t{a} - int64_t{b})) % W;
        ASSERT_EQ(residue, 0) << a << " " << b;
        // W is added first because b + d can be as low as -W/2, and a negative dividend would give
        // a negative remainder.
        ASSERT_EQ((static_cast<int64_t>(b) + d + W) % W, a) << a << " " << b;
    }
}

// Cycle 100 ends in nibble 4, so nibble 15 lies 11 cycles ahead at 111, while nibble 3 has passed
// and means 115. Crossing cycle 7999 carries into the seconds: from 7990, nibble 5 lies 15 ahead
// at 8005, which is cycle 5 of the next second.
TEST(CycleTimer, ExtendTstampPlacesTheSytAtOrAfterTheReference) {
    const struct {
        const char* name;
        uint16_t ref;
        uint16_t syt;
        uint32_t cycleTimer;
    } kCases[] = {
        {"same cycle", CycleTime16(0, 100), Syt(4, 0x123), CycleTimer(0, 100, 0x123)},
        {"later in the block", CycleTime16(3, 100), Syt(15, 0), CycleTimer(3, 111, 0)},
        {"next block", CycleTime16(3, 100), Syt(3, 0xBFF), CycleTimer(3, 115, 0xBFF)},
        {"cycle 0", CycleTime16(0, 0), Syt(0, 0), CycleTimer(0, 0, 0)},
        {"block boundary", CycleTime16(2, 7983), Syt(0, 7), CycleTimer(2, 7984, 7)},
        {"last cycle, next second", CycleTime16(0, 7999), Syt(2, 0x10), CycleTimer(1, 2, 0x10)},
        {"seconds wrap 7 -> 0", CycleTime16(7, 7999), Syt(2, 0x10), CycleTimer(0, 2, 0x10)},
        {"last block, next second", CycleTime16(5, 7990), Syt(5, 1), CycleTimer(6, 5, 1)},
        {"last block, same second", CycleTime16(5, 7990), Syt(15, 1), CycleTimer(5, 7999, 1)},
        // A malformed reference cycle still yields a valid cycle.
        {"reference cycle 8191", 0x1FFF, Syt(15, 0), CycleTimer(1, 191, 0)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extendTstamp(c.ref, c.syt), c.cycleTimer);
    }
}

TEST(CycleTimer, ExtendTstampIsAtMostFifteenCyclesAfterEveryReference) {
    // Every valid reference and every SYT cycle nibble: the result is the first cycle at or
    // after the reference with that nibble, seconds carried modulo 8, tick offset kept.
    for (uint32_t seconds = 0; seconds < 8; ++seconds) {
        for (uint32_t cycle = 0; cycle < 8000; ++cycle) {
            const uint16_t ref = CycleTime16(seconds, cycle);
            for (uint32_t nibble = 0; nibble < 16; ++nibble) {
                // The unsigned subtraction may wrap, but the mask still leaves the forward
                // distance modulo 16: nibble 3 from cycle 100 is -97, which gives 15.
                const uint32_t ahead = (nibble - cycle) & 0xF;
                const uint32_t total = seconds * 8000 + cycle + ahead;
                // Near the end of second 7 the total passes 64000: 7 * 8000 + 7999 + 15 = 64014
                // becomes second 0, cycle 14.
                const uint32_t expected = CycleTimer(total / 8000 % 8, total % 8000, 0x5A5);
                ASSERT_EQ(extendTstamp(ref, Syt(nibble, 0x5A5)), expected)
                    << "seconds " << seconds << " cycle " << cycle << " nibble " << nibble;
            }
        }
    }
}

TEST(CycleTimer, ExtendedTimesStayBelowTheWrap) {
    // The step of 7 shares no factor with the power-of-two fields, so the samples reach every
    // cycle nibble and also the malformed cycles 8000 to 8191. The 32-bit counter can pass 0xFFFF
    // and end the loop.
    for (uint32_t ref = 0; ref <= 0xFFFF; ref += 7) {
        for (uint32_t nibble = 0; nibble < 16; ++nibble) {
            // Offset 3071 is the last tick of a cycle, the worst case for staying below the wrap.
            const uint32_t t =
                tstampToOffsets(extendTstamp(static_cast<uint16_t>(ref), Syt(nibble, 3071)));
            ASSERT_LT(t, W) << "ref " << ref << " nibble " << nibble;
        }
    }
}

// The distance runs from s2 forward to s1 in a span of 16 * 3072 = 49152 ticks. For 0x0000 and
// 0xF000 it is 0 - 46080 + 49152 = 3072. The result lies between 1 and 49152, which still fits 16
// bits.
TEST(CycleTimer, SytDiffInOffsetsCountsForwardWithinSixteenCycles) {
    const struct {
        uint16_t s1;
        uint16_t s2;
        uint16_t ticks;
    } kCases[] = {
        {0x0000, 0xF000, 3072}, // one cycle across the 16-cycle wrap
        {0x1000, 0xF000, 6144},
        {0x2000, 0x0000, 6144},
        {0x0001, 0x0000, 1},
        {0x0000, 0x0001, 49151},
        {0xFBFF, 0x0000, 49151},
        {0x0000, 0xFBFF, 1},
        // Equal time stamps are a whole span apart, never 0.
        {0x1234, 0x1234, 49152},
        {0x0000, 0x0000, 49152},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "s1 " << c.s1 << " s2 " << c.s2);
        EXPECT_EQ(SYTDiffInOffsets(c.s1, c.s2), c.ticks);
    }
}

TEST(CycleTimer, SytDiffInOffsetsIsTheForwardDistanceModuloTheSpan) {
    SCOPED_TRACE(testing::Message() << "seed " << kSeed);
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<uint32_t> nibble(0, 15);
    std::uniform_int_distribution<uint32_t> offset(0, kTicksPerCycle - 1);
    for (int i = 0; i < 100000; ++i) {
        const uint32_t t1 = nibble(rng) * kTicksPerCycle + offset(rng);
        const uint32_t t2 = nibble(rng) * kTicksPerCycle + offset(rng);
        const uint16_t s1 = Syt(t1 / kTicksPerCycle, t1 % kTicksPerCycle);
        const uint16_t s2 = Syt(t2 / kTicksPerCycle, t2 % kTicksPerCycle);
        const uint32_t d = SYTDiffInOffsets(s1, s2);
        ASSERT_GE(d, 1u);
        ASSERT_LE(d, kSytSpanTicks);
        // Going forward from t2 by the distance must land on t1, which is already below the span.
        // Equal times pass as well, since a whole span leaves the remainder unchanged.
        ASSERT_EQ((t2 + d) % kSytSpanTicks, t1) << std::hex << s1 << " " << s2;
    }
}

} // namespace
