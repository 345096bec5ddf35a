// The ramp's round trip in virtual time: the HAL stand-in plays it through the driver's audio
// engine into both default devices in loopback and records it again. It comes back identical
// on every channel, across the engine buffer's wrap and the cycle timer's 8 s wrap, with the
// master running 100 ppm fast or slow, after a rate change (to 96 kHz, and to 44.1 kHz where the
// devices' transfer delay is no whole number of frames), a bus reset and an engine stop and
// start (each starting a segment of its own), at the offset the engine's geometry gives: the
// HAL's I/O cycle, its input and output offsets, the devices' transfer delay, and the
// loopback's delay.
#include "RoundTripWorld.h"
#include "shared/vorl_enums.h"

#include <gtest/gtest.h>
#include <ostream>

namespace olbin::sim::test {
namespace {

// What happens in the middle of a run.
enum class Event { none, rate_change, rate_change_44k1, bus_reset, engine_restart };

struct RoundTripCase {
    const char* name;
    double ppm;
    uint32_t delay;
    Event event;
    // Virtual seconds before and after the event.
    double before_s;
    double after_s;
};

void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << c.name;
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, TheRampComesBackIdenticalAtTheGeometrysOffset) {
    const RoundTripCase& c = GetParam();
    RoundTripWorld w;
    ASSERT_TRUE(w.start(default_devices(),
                        {loopback_options(c.delay, c.ppm), loopback_options(c.delay, c.ppm)}));
    const HalLayout first_layout = w.hal().layout();
    w.run_for(kernel::Nanos(int64_t(c.before_s * 1e9)));

    switch (c.event) {
    case Event::none:
        break;
    case Event::rate_change:
        w.world().set_rate(pelm::vorl::CLOCK_96000);
        break;
    case Event::rate_change_44k1:
        w.world().set_rate(pelm::vorl::CLOCK_44100);
        break;
    case Event::bus_reset:
        w.world().bus_reset();
        break;
    case Event::engine_restart:
        w.hal().stop();
        w.run_for(200ms);
        ASSERT_FALSE(w.hal().connected());
        w.hal().start(w.manager().engine);
        break;
    }
    w.run_for(kernel::Nanos(int64_t(c.after_s * 1e9)));
    ASSERT_TRUE(w.hal().synchronised());

    const SimRampResult& r = w.result();
    const std::vector<uint64_t>& syncs = w.client().sync_frames();
    EXPECT_EQ(r.mismatched_samples, 0u);
    ASSERT_FALSE(r.segments.empty());
    EXPECT_EQ(r.segments.size(), c.event == Event::none ? 1u : 2u);
    EXPECT_EQ(syncs.size(), c.event == Event::none ? 1u : 2u);
    EXPECT_EQ(r.segments.front().offset, geometry_offset(syncs.front(), first_layout, c.delay));
    EXPECT_EQ(r.segments.back().offset, geometry_offset(syncs.back(), w.hal().layout(), c.delay));
    // The segments cover the run but for the event's exclusion, and wrap the engine buffer
    // many times over.
    EXPECT_GT(r.segments.front().frames, uint64_t((c.before_s - 0.1) * first_layout.sample_rate));
    EXPECT_GT(r.segments.front().frames, 4 * uint64_t(first_layout.buffer_frames));
    if (c.event != Event::none) {
        EXPECT_GT(r.segments.back().frames,
                  uint64_t((c.after_s - 1.0) * w.hal().layout().sample_rate));
    }
    // A streaming stop is excluded; an engine restart keeps the streams running.
    EXPECT_EQ(r.excluded_frames > 0, c.event == Event::rate_change ||
                                         c.event == Event::rate_change_44k1 ||
                                         c.event == Event::bus_reset);
    // The Model A is the clock master, the Model D follows the host's stream.
    EXPECT_FALSE(w.world().streams(0).clock().followed());
    EXPECT_TRUE(w.world().streams(1).clock().followed());
    // Every input channel recorded: 8 of the Model A, 16 of the Model D; 18 outputs.
    EXPECT_EQ(w.client().comparator()->channels(), 24u);
    EXPECT_EQ(w.client().comparator()->ramp_channels(), 18u);
}

const RoundTripCase kCases[] = {
    {"EngineBufferWraps", 0, 0, Event::none, 2, 0},
    {"CycleTimerWrapsAt8s", 0, 0, Event::none, 10, 0},
    {"MasterFast100ppm", 100, 0, Event::none, 10, 0},
    {"MasterSlow100ppm", -100, 0, Event::none, 10, 0},
    {"LoopbackDelay37", 0, 37, Event::none, 2, 0},
    {"RateChangeTo96k", 0, 0, Event::rate_change, 2, 3},
    {"RateChangeTo44k1", 0, 0, Event::rate_change_44k1, 2, 3},
    {"BusResetAndResume", 0, 0, Event::bus_reset, 2, 3},
    {"EngineStopAndStart", 0, 0, Event::engine_restart, 2, 3},
};

INSTANTIATE_TEST_SUITE_P(Runs, RoundTrip, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace olbin::sim::test
