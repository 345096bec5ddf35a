// The device's sample clock: exact frame times at every rate, the ppm offset, jitter that is a
// fixed function of seed and frame, and following another stream's time stamps.
#include "sim/device/SimSampleClock.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace olbin::sim {
namespace {

constexpr double kTicksPerSecond = 24576000.0;

class SampleClockRates : public testing::TestWithParam<uint32_t> {};

TEST_P(SampleClockRates, FramesFallOnTheNominalGridAndInvertExactly) {
    const uint32_t rate = GetParam();
    SimSampleClock clock;
    const uint64_t origin = 123456789;
    clock.start(rate, origin);
    EXPECT_EQ(clock.frame_ticks(0), origin);
    // A second (an hour) of frames is a second (an hour) of ticks at any rate, to the tick.
    EXPECT_NEAR(double(clock.frame_ticks(rate)), double(origin + 24576000), 1.0);
    EXPECT_NEAR(double(clock.frame_ticks(uint64_t{rate} * 3600)),
                double(origin + 24576000ull * 3600), 1.0);
    for (uint64_t frame :
         {uint64_t{1}, uint64_t{7}, uint64_t{rate / 3}, uint64_t{rate} * 100 + 5}) {
        const uint64_t ticks = clock.frame_ticks(frame);
        EXPECT_EQ(clock.frame_at_or_after(ticks), frame);
        EXPECT_EQ(clock.frame_at_or_after(ticks + 1), frame + 1);
        EXPECT_NEAR(double(ticks - origin), double(frame) * kTicksPerSecond / rate, 1.0);
    }
    EXPECT_EQ(clock.frame_at_or_after(0), 0u) << "before frame 0";
}

INSTANTIATE_TEST_SUITE_P(Rates, SampleClockRates,
                         testing::Values(32000, 44100, 48000, 88200, 96000, 176400, 192000));

TEST(SampleClock, APpmOffsetChangesTheFramesOfASecond) {
    for (const double ppm : {-100.0, 100.0, 1000.0}) {
        SimSampleClock clock({ppm, 0, 1});
        clock.start(48000, 0);
        const double frames = double(clock.frame_at_or_after(24576000ull * 10));
        EXPECT_NEAR(frames, 480000 * (1 + ppm * 1e-6), 1.0) << ppm << " ppm";
        EXPECT_NEAR(clock.rate_measured_hz(), 48000 * (1 + ppm * 1e-6), 1e-6);
    }
}

TEST(SampleClock, JitterIsBoundedAndAFixedFunctionOfSeedAndFrame) {
    SimSampleClock a({0, 200, 5});
    SimSampleClock same({0, 200, 5});
    SimSampleClock other({0, 200, 6});
    // 200 ns = 4.9 ticks: within +-5.
    int32_t low = 0;
    int32_t high = 0;
    int differing = 0;
    for (uint64_t frame = 0; frame < 10000; ++frame) {
        const int32_t j = a.jitter_ticks(frame);
        ASSERT_EQ(j, same.jitter_ticks(frame));
        low = std::min(low, j);
        high = std::max(high, j);
        differing += j != other.jitter_ticks(frame) ? 1 : 0;
    }
    EXPECT_EQ(low, -5);
    EXPECT_EQ(high, 5);
    EXPECT_GT(differing, 5000);
    EXPECT_EQ(SimSampleClock({0, 0, 5}).jitter_ticks(17), 0);
}

// Stamps of a followed stream at `rate_hz` x (1 + ppm): one every 8 frames.
struct FollowedStream {
    double ppm;
    uint64_t frame = 0;
    double ticks = 1000000;

    uint64_t next_ticks() const { return uint64_t(std::llround(ticks)); }
    void advance() {
        frame += 8;
        ticks += 8 * kTicksPerSecond / (48000 * (1 + ppm * 1e-6));
    }
};

TEST(SampleClock, FollowingTakesThePeriodOfTheFollowedStamps) {
    SimSampleClock clock({-300, 0, 1});
    clock.start(48000, 0);
    FollowedStream host{80};
    for (int i = 0; i < 2000; ++i) {
        clock.follow(host.next_ticks(), host.frame, host.next_ticks() - 5000);
        host.advance();
    }
    EXPECT_TRUE(clock.followed());
    EXPECT_NEAR(clock.rate_measured_hz(), 48000 * (1 + 80e-6), 0.01);
    // Frame times stay continuous: no frame is sampled before the one before it.
    const uint64_t now = host.next_ticks();
    const uint64_t frame = clock.frame_at_or_after(now);
    EXPECT_LT(clock.frame_ticks(frame - 1), now);
    EXPECT_GE(clock.frame_ticks(frame), now);
}

// How far the clock's frame nearest `ticks` lies from it, in ticks.
double phase_error(const SimSampleClock& clock, double ticks) {
    const uint64_t frame = clock.frame_nearest(uint64_t(std::llround(ticks)));
    return double(clock.frame_ticks(frame)) - ticks;
}

TEST(SampleClock, AFollowingClockLocksItsFramesOntoTheFollowedOnes) {
    // Off by 60 ppm itself and started at an arbitrary phase, it follows a stream 100 ppm fast
    // whose stamps jitter by up to 1 us: its frames land on the stream's and stay there.
    SimSampleClock clock({60, 0, 1});
    clock.start(48000, 137);
    clock.set_following(true);
    EXPECT_FALSE(clock.settled()) << "nothing to place frames on before the first stamps";
    FollowedStream host{100};
    uint32_t seed = 12345;
    auto jitter = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return double(int32_t(seed >> 8) % 25); // within +-24 ticks, about 1 us
    };
    double worst = 0;
    uint64_t first_frame_after_pull = 0;
    uint64_t host_frame_at_pull = 0;
    for (int i = 0; i < 60000; ++i) { // 10 s
        const double true_ticks = host.ticks;
        const uint64_t now = uint64_t(true_ticks);
        clock.follow(uint64_t(std::llround(true_ticks + jitter())), host.frame, now);
        if (clock.settled() && first_frame_after_pull == 0) {
            first_frame_after_pull = clock.frame_at_or_after(now);
            host_frame_at_pull = host.frame;
        }
        if (i > 16) {
            worst = std::max(worst, std::fabs(phase_error(clock, true_ticks)));
        }
        // Frames stay in order: none is sampled before the one before it.
        const uint64_t frame = clock.frame_at_or_after(now);
        ASSERT_LT(clock.frame_ticks(frame - 1), clock.frame_ticks(frame)) << i;
        host.advance();
    }
    EXPECT_TRUE(clock.settled());
    EXPECT_LT(worst, 512 * 0.1) << "within a tenth of a frame of the followed frames";
    // The followed rate, and the slight correction that holds the phase.
    EXPECT_NEAR(clock.rate_measured_hz(), 48000 * (1 + 100e-6), 48000 * 20e-6);
    // After the pull, frames are neither lost nor repeated: the clock samples as many frames as
    // the followed stream has, give or take the one the pull lands on.
    const uint64_t last = clock.frame_at_or_after(uint64_t(host.ticks));
    EXPECT_NEAR(double(last - first_frame_after_pull), double(host.frame - host_frame_at_pull),
                2.0);
    // Losing the stream drops the lock to it; the period stays.
    clock.forget_followed();
    EXPECT_FALSE(clock.settled());
    EXPECT_NEAR(clock.rate_measured_hz(), 48000 * (1 + 100e-6), 48000 * 20e-6);
}

TEST(SampleClock, StampsThatGoBackOrShowAnotherRateStartTheMeasurementOver) {
    SimSampleClock clock;
    clock.start(48000, 0);
    FollowedStream host{50};
    for (uint32_t i = 0; i < SimSampleClock::kFollowMinimum - 1; ++i) {
        clock.follow(host.next_ticks(), host.frame, host.next_ticks());
        host.advance();
    }
    EXPECT_FALSE(clock.followed()) << "too few stamps yet";
    // A restarted stream (frames from 0 again) drops what was measured.
    host.frame = 0;
    for (uint32_t i = 0; i < SimSampleClock::kFollowMinimum - 1; ++i) {
        clock.follow(host.next_ticks(), host.frame, host.next_ticks());
        host.advance();
    }
    EXPECT_FALSE(clock.followed());
    // A stream at 44.1 kHz is not one this 48 kHz clock can follow.
    SimSampleClock other;
    other.start(48000, 0);
    FollowedStream wrong{0};
    for (int i = 0; i < 100; ++i) {
        other.follow(wrong.next_ticks(), wrong.frame, wrong.next_ticks());
        wrong.frame += 8;
        wrong.ticks += 8 * kTicksPerSecond / 44100;
    }
    EXPECT_FALSE(other.followed());
    EXPECT_DOUBLE_EQ(other.rate_measured_hz(), 48000);
}

TEST(SampleClock, ForgettingTheFollowedStreamKeepsItsPeriod) {
    SimSampleClock clock;
    clock.start(48000, 0);
    FollowedStream host{120};
    for (int i = 0; i < 500; ++i) {
        clock.follow(host.next_ticks(), host.frame, host.next_ticks());
        host.advance();
    }
    const double held = clock.rate_measured_hz();
    clock.forget_followed();
    EXPECT_DOUBLE_EQ(clock.rate_measured_hz(), held);
    EXPECT_NEAR(held, 48000 * (1 + 120e-6), 0.01);
}

} // namespace
} // namespace olbin::sim
