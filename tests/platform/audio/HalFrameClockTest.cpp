// The HAL's position estimate: frame 0 at the first time stamp, the nominal rate until two
// wraps, then the measured one, so a fast or slow engine clock is followed.
#include "platform/audio/HalFrameClock.h"

#include <cmath>
#include <gtest/gtest.h>

namespace audio_test {
namespace {

constexpr uint32_t kBuffer = 15360;

struct ClockCase {
    const char* name;
    double ppm;
};

class HalClockRates : public ::testing::TestWithParam<ClockCase> {};

TEST_P(HalClockRates, FollowsTheEnginesRateAfterTwoWraps) {
    const double actual = 48000.0 * (1.0 + GetParam().ppm * 1e-6);
    const double period = 1e9 / actual;
    HalFrameClock clock;
    clock.reset(kBuffer, 48000.0);
    const uint64_t t0 = 1000000000;
    EXPECT_FALSE(clock.observe(0, 0));
    EXPECT_FALSE(clock.synchronised());
    // The first stamp lies a packet (8 frames) late, as drivers take it where frame 0 arrives.
    const uint64_t first = t0 + static_cast<uint64_t>(8 * period);
    EXPECT_TRUE(clock.observe(0, first));
    EXPECT_TRUE(clock.synchronised());
    EXPECT_DOUBLE_EQ(clock.rate(), 48000.0);
    EXPECT_NEAR(clock.frame_at(first + 1000000), 48.0, 1e-9);

    for (uint32_t loop = 1; loop <= 4; ++loop) {
        const uint64_t stamp = t0 + static_cast<uint64_t>(std::llround(loop * kBuffer * period));
        EXPECT_FALSE(clock.observe(loop, stamp));
        EXPECT_NEAR(clock.frame_at(stamp), static_cast<double>(loop) * kBuffer, 1e-9);
    }
    // Within 0.02 ppm: the stamps are whole nanoseconds.
    EXPECT_NEAR(clock.rate(), actual, 1e-3);
    const uint64_t later = t0 + static_cast<uint64_t>(std::llround((4.5 * kBuffer) * period));
    EXPECT_NEAR(clock.frame_at(later), 4.5 * kBuffer, 0.01);
    EXPECT_NEAR(static_cast<double>(clock.time_of(4.5 * kBuffer)), static_cast<double>(later), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HalClockRates,
                         ::testing::Values(ClockCase{"Nominal", 0}, ClockCase{"Fast", 100},
                                           ClockCase{"Slow", -100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HalFrameClock, RepeatedStatusChangesNothingAndResetForgetsTheSync) {
    HalFrameClock clock;
    clock.reset(kBuffer, 48000.0);
    clock.observe(0, 5000);
    EXPECT_FALSE(clock.observe(0, 5000));
    EXPECT_NEAR(clock.frame_at(5000), 0.0, 1e-9);
    clock.reset(kBuffer, 96000.0);
    EXPECT_FALSE(clock.synchronised());
    EXPECT_DOUBLE_EQ(clock.rate(), 96000.0);
}

TEST(HalFrameClock, AnEngineMidLoopCountsFromItsLoops) {
    HalFrameClock clock;
    clock.reset(kBuffer, 48000.0);
    ASSERT_TRUE(clock.observe(3, 7000000));
    EXPECT_NEAR(clock.frame_at(7000000), 3.0 * kBuffer, 1e-9);
}

} // namespace
} // namespace audio_test
