// The ramp's round trip with devices whose time stamps jitter by a couple of microseconds, as
// real devices' do, while the clock master drifts: once the following device has settled on
// the host's clock, its streams keep their places in the engine buffer, at each rate, though
// single stamps round to the neighbouring frame.
#include "RoundTripWorld.h"
#include "shared/vorl_enums.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace olbin::sim::test {
namespace {

struct JitterCase {
    const char* name;
    uint32_t clock; // CLOCK index; the default devices start at 48 kHz
    double master_ppm;
    uint32_t master_jitter_ns;
    uint32_t follower_jitter_ns;
};

void PrintTo(const JitterCase& c, std::ostream* out) {
    *out << c.name;
}

class JitteryStamps : public testing::TestWithParam<JitterCase> {};

// The phase of every receive stream but the reference, in stream order.
std::vector<uint32_t> phases(OlbinFirewire& manager) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < manager.recv_stream_count; ++i) {
        if (i != manager.timing.timing_reference_stream) {
            out.push_back(manager.recv_streams[i].phase);
        }
    }
    return out;
}

TEST_P(JitteryStamps, TheFollowersStreamsKeepTheirPlaces) {
    const JitterCase& c = GetParam();
    SimStreamOptions master = loopback_options(0, c.master_ppm);
    master.clock.jitter_ns = c.master_jitter_ns;
    SimStreamOptions follower = loopback_options();
    follower.clock.jitter_ns = c.follower_jitter_ns;
    follower.clock.seed = 7;
    RoundTripWorld w;
    ASSERT_TRUE(w.start(default_devices(), {master, follower}));
    if (c.clock != pelm::vorl::CLOCK_48000) {
        w.world().set_rate(c.clock);
    }
    // The follower settles on the host's clock, the HAL starts a new ramp on it, and the
    // streams settle on their places.
    w.run_for(1500ms);
    w.hal().stop();
    w.run_for(200ms);
    w.hal().start(w.manager().engine);
    w.run_for(2s);
    ASSERT_TRUE(w.hal().synchronised());
    ASSERT_TRUE(w.world().streams(1).clock().followed());

    std::vector<uint32_t> last = phases(w.manager());
    ASSERT_EQ(last.size(), 2u) << "the follower's two transmitters";
    uint32_t moves = 0;
    for (int step = 0; step < 500; ++step) {
        w.run_for(10ms);
        const std::vector<uint32_t> now = phases(w.manager());
        moves += now != last ? 1 : 0;
        last = now;
    }
    EXPECT_EQ(moves, 0u);
}

const JitterCase kCases[] = {
    {"At48kMasterFast", pelm::vorl::CLOCK_48000, 100, 0, 2000},
    {"At48kMasterSlow", pelm::vorl::CLOCK_48000, -100, 0, 2000},
    {"At44k1MasterFast", pelm::vorl::CLOCK_44100, 100, 0, 2000},
    {"At96kMasterFast", pelm::vorl::CLOCK_96000, 100, 0, 2000},
    {"At96kMasterSlow", pelm::vorl::CLOCK_96000, -100, 0, 2000},
    {"At96kBothJitter", pelm::vorl::CLOCK_96000, 100, 1000, 2000},
};

INSTANTIATE_TEST_SUITE_P(Runs, JitteryStamps, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace olbin::sim::test
