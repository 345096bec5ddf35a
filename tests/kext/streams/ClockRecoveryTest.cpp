// The recovered clock: the spacing ring, its running sum, the lock after 513 SYTs and the
// conversion of ticks into frames.
#include "kext/VorlClockRecovery.h"
#include "kext/VorlUtils.h"

#include <gtest/gtest.h>

namespace {

// SYTs `spacing` ticks apart, starting at tick `start` of the 16-cycle span.
uint16_t SytAt(uint64_t ticks) {
    const uint64_t cycle = ticks / kTicksPerCycle;
    return static_cast<uint16_t>((cycle & 0xF) << 12 | ticks % kTicksPerCycle);
}

struct NominalCase {
    uint32_t rate;
    uint16_t average;
};

class ClockRecoveryReset : public ::testing::TestWithParam<NominalCase> {};

TEST_P(ClockRecoveryReset, StartsFromTheNominalSpacing) {
    VorlClockRecovery c{};
    c.timing_reference_stream = 3;
    c.Reset(GetParam().rate);
    EXPECT_EQ(c.syt_delta_average, GetParam().average);
    EXPECT_EQ(c.syt_ring_write, 256);
    EXPECT_EQ(c.syt_ring_oldest, 0);
    EXPECT_EQ(c.syt_delta_sum, 0u);
    EXPECT_EQ(c.reference_locked, 0);
    EXPECT_EQ(c.last_reference_syt, kNoReferenceSyt);
    EXPECT_EQ(c.engine_zero_time, 0xFFFFFFFFu);
    EXPECT_EQ(c.reference_time, 0xFFFFFFFFu);
    EXPECT_EQ(c.reference_cycle_time, 0xFFFFFFFFu);
    EXPECT_EQ(c.timing_reference_stream, 3u) << "the allocation chooses the reference";
}

INSTANTIATE_TEST_SUITE_P(Rates, ClockRecoveryReset,
                         ::testing::Values(NominalCase{48000, 4096}, NominalCase{44100, 4456},
                                           NominalCase{32000, 6144}, NominalCase{96000, 4096},
                                           NominalCase{192000, 8192}));

TEST(ClockRecovery, TheFiveHundredThirteenthSytLocks) {
    VorlClockRecovery c{};
    c.Reset(48000);
    uint64_t ticks = 1000;
    for (int n = 1; n <= 512; ++n, ticks += 4096) {
        ASSERT_FALSE(c.TakeReferenceSyt(SytAt(ticks))) << "SYT " << n;
    }
    EXPECT_EQ(c.reference_locked, 0);
    EXPECT_TRUE(c.TakeReferenceSyt(SytAt(ticks)));
    EXPECT_EQ(c.reference_locked, 1);
    EXPECT_FALSE(c.TakeReferenceSyt(SytAt(ticks + 4096))) << "locks once";
    EXPECT_EQ(c.reference_locked, 1);
    EXPECT_EQ(c.syt_delta_sum, 256u * 4096);
    EXPECT_EQ(c.syt_delta_average, 4096);
}

TEST(ClockRecovery, TheSumCoversTheLast256Spacings) {
    VorlClockRecovery c{};
    c.Reset(48000);
    uint64_t ticks = 0;
    for (int n = 0; n < 600; ++n, ticks += 4000) {
        c.TakeReferenceSyt(SytAt(ticks));
    }
    for (int n = 0; n < 100; ++n, ticks += 4100) {
        c.TakeReferenceSyt(SytAt(ticks));
    }
    EXPECT_EQ(c.syt_delta_sum, 157u * 4000 + 99u * 4100);
    EXPECT_EQ(c.syt_delta_average, (157u * 4000 + 99u * 4100) >> 8);
    EXPECT_EQ((c.syt_ring_write - c.syt_ring_oldest) & kSytDeltaRingMask, 256u);
}

TEST(ClockRecovery, ChainStartsAndRepeatsTakeTheAverageAndSixteenCycles) {
    VorlClockRecovery c{};
    c.Reset(48000);
    c.TakeReferenceSyt(0x1000);
    EXPECT_EQ(c.syt_delta_ring[256], 4096) << "the first SYT of a chain counts as the average";
    c.TakeReferenceSyt(0x1000);
    EXPECT_EQ(c.syt_delta_ring[257], 49152) << "equal SYTs lie 16 cycles apart";
    const uint16_t average = c.syt_delta_average;
    c.RestartChain();
    c.TakeReferenceSyt(0x5000);
    EXPECT_EQ(c.syt_delta_ring[258], average);
}

struct FramesCase {
    int64_t ticks;
    int64_t frames;
};

class TicksToFrames : public ::testing::TestWithParam<FramesCase> {};

// 48 kHz at exactly 512 ticks a frame: 256 spacings of 4096 ticks.
TEST_P(TicksToFrames, RoundsHalfAwayFromZero) {
    VorlClockRecovery c{};
    c.Reset(48000);
    c.syt_delta_sum = 256 * 4096;
    EXPECT_EQ(c.TicksToFrames(GetParam().ticks, 8), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(Frames, TicksToFrames,
                         ::testing::Values(FramesCase{0, 0}, FramesCase{5120, 10},
                                           FramesCase{255, 0}, FramesCase{256, 1},
                                           FramesCase{-256, -1}, FramesCase{-5121, -10},
                                           FramesCase{98304000, 192000}));

TEST(ClockRecovery, NothingMeasuredGivesNoFrames) {
    VorlClockRecovery c{};
    c.Reset(48000);
    EXPECT_EQ(c.TicksToFrames(123456, 8), 0);
    EXPECT_EQ(c.PhaseError(123456, 8, 3), 0);
}

struct PhaseErrorCase {
    int64_t ticks;
    uint32_t phase;
    int32_t error; // in 1/65536 frames
};

class PhaseError : public ::testing::TestWithParam<PhaseErrorCase> {};

// 48 kHz at exactly 512 ticks a frame, 8 frames an SYT interval: the error is taken to the
// nearest frame of the phase, whichever SYT interval that lies in.
TEST_P(PhaseError, IsTakenToTheNearestFrameOfThePhase) {
    VorlClockRecovery c{};
    c.Reset(48000);
    c.syt_delta_sum = 256 * 4096;
    EXPECT_EQ(c.PhaseError(GetParam().ticks, 8, GetParam().phase), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, PhaseError,
    ::testing::Values(PhaseErrorCase{3 * 512, 3, 0},            // on the phase
                      PhaseErrorCase{3 * 512 + 256, 3, 32768},  // half a frame late
                      PhaseErrorCase{3 * 512 - 128, 3, -16384}, // a quarter frame early
                      PhaseErrorCase{4 * 512, 3, 65536},        // a whole frame late
                      PhaseErrorCase{-5 * 512 + 64, 3, 8192},   // an interval back
                      PhaseErrorCase{11 * 512 - 64, 3, -8192},  // an interval on
                      PhaseErrorCase{7 * 512 + 256, 0, -32768}, // across the interval's end
                      PhaseErrorCase{-(512 + 128), 0, -81920},  // a frame before phase 0
                      PhaseErrorCase{98304000 + 512, 0, 65536}, // 4 s and a frame on
                      PhaseErrorCase{4 * 512, 0, 4 * 65536}));  // half an interval off

} // namespace
