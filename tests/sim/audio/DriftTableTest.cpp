// The ramp's round trip under clock drift, case by case: the clock master runs fast or slow by
// up to 100 ppm, both devices' time stamps jitter by up to 500 ns, at 44.1 to 192 kHz, and the
// device that follows the host's stream has a crystal of its own that is up to 60 ppm off (which
// must not show: it runs on the host's clock). Every played channel of both devices comes back
// at the one offset of the engine's geometry, no frame lost or repeated; the follower's inputs
// count from its lock on. One short run per case, so that ctest runs them side by side; the
// long soak of the same table is scripts/drift-soak.
#include "RoundTripWorld.h"
#include "shared/vorl_enums.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <tuple>

namespace olbin::sim::test {
namespace {

// Master ppm, jitter of both devices in ns, CLOCK index, the follower's own ppm.
using DriftCase = std::tuple<double, uint32_t, uint32_t, double>;

// The ramp's run after the rate is set: the follower locks within it and several seconds
// follow.
constexpr auto kRun = 3500ms;

std::string signed_ppm(double ppm) {
    const int value = int(ppm);
    return (value < 0 ? "m" : "p") + std::to_string(value < 0 ? -value : value) + "ppm";
}

std::string name_of(const DriftCase& c) {
    const auto [master, jitter, clock, follower] = c;
    const char* rates[] = {"32k", "44k1", "48k", "88k2", "96k", "176k4", "192k"};
    return "Master_" + signed_ppm(master) + "_Jitter" + std::to_string(jitter) + "ns_" +
           rates[clock] + "_Follower_" + signed_ppm(follower);
}

class DriftTable : public testing::TestWithParam<DriftCase> {};

TEST_P(DriftTable, EveryChannelComesBackAtOneOffset) {
    const auto [master_ppm, jitter_ns, clock, follower_ppm] = GetParam();
    std::vector<SimDeviceDescription> devices = default_devices();
    for (SimDeviceDescription& d : devices) {
        d.rate_mask |= 1u << clock;
    }
    SimStreamOptions master = loopback_options(0, master_ppm);
    master.clock.jitter_ns = jitter_ns;
    SimStreamOptions follower = loopback_options(0, follower_ppm);
    follower.clock.jitter_ns = jitter_ns;
    follower.clock.seed = 7;
    RoundTripWorld w;
    ASSERT_TRUE(w.start(devices, {master, follower}));
    if (clock != pelm::vorl::CLOCK_48000) {
        w.world().set_rate(clock);
    }
    w.run_for(kRun);
    ASSERT_TRUE(w.hal().synchronised());
    ASSERT_EQ(w.hal().layout().sample_rate, pelm::vorl::kClockRatesHz[clock]);

    const SimRampResult& r = w.result();
    EXPECT_EQ(r.mismatched_samples, 0u);
    ASSERT_FALSE(r.segments.empty());
    const SimRampSegment& last = r.segments.back();
    EXPECT_EQ(last.offset, geometry_offset(w.client().sync_frames().back(), w.hal().layout(), 0));
    // The follower's inputs were compared for most of the last segment: it locked early in it
    // and kept its lock.
    const uint64_t rate = w.hal().layout().sample_rate;
    uint64_t left_out = 0;
    for (const SimRampLeftOut& run : w.client().left_out_runs()) {
        if (run.first_frame + run.frames > last.first_frame) {
            left_out = std::max(left_out, run.first_frame + run.frames - last.first_frame);
        }
    }
    EXPECT_GT(last.frames, left_out + 2 * rate) << "compared with the follower's inputs";
    EXPECT_TRUE(w.world().streams(1).clock().followed());
    EXPECT_TRUE(w.world().device(1).locked());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DriftTable,
    testing::Combine(testing::Values(-100.0, -50.0, -1.0, 0.0, 1.0, 50.0, 100.0),
                     testing::Values(0u, 50u, 500u),
                     testing::Values(uint32_t{pelm::vorl::CLOCK_44100},
                                     uint32_t{pelm::vorl::CLOCK_48000},
                                     uint32_t{pelm::vorl::CLOCK_96000},
                                     uint32_t{pelm::vorl::CLOCK_192000}),
                     testing::Values(0.0, 60.0, -60.0)),
    [](const auto& info) { return name_of(info.param); });

} // namespace
} // namespace olbin::sim::test
