// Receive streams on a running bus, fed by device transmitters: the timing reference's lock,
// its clock across the wraps, a DBC gap, and the places of several streams in the engine
// buffer, through jitter.
#include "kext/VorlUtils.h"
#include "tests/kext/streams/EngineFixture.h"
#include "tests/kext/streams/FakeTransmitter.h"

#include <gtest/gtest.h>

namespace olbin::driver_streams_test {
namespace {

// One receive stream as the timing reference, fed by one transmitter.
struct LiveReference {
    explicit LiveReference(FakeTransmitterConfig config,
                           firewire::FireWireIsochBusOptions options = {})
        : f(options) {
        f.set_rate(config.rate);
        r = &f.add_recv_stream({config.audio, config.midi ? 1u : 0u, config.dual_wire});
        f.manager().timing.timing_reference_stream = r->index;
        talker = std::make_unique<FakeTransmitter>(config, f.cycle() + 1);
        f.open_channel(*r, 9, nullptr, talker.get());
        f.start();
    }
    EngineFixture f;
    _VORL_STREAM_STRUCT* r = nullptr;
    std::unique_ptr<FakeTransmitter> talker;
};

TEST(ReceiveReference, LocksAtTheFiveHundredThirteenthSyt) {
    LiveReference t({48000, 2});
    const VorlClockRecovery& timing = t.f.manager().timing;
    uint32_t countBefore = 0;
    for (int group = 0; group < 200 && timing.reference_locked == 0; ++group) {
        countBefore = timing.reference_syt_count;
        t.f.run_cycles(t.r->packets_per_group);
    }
    ASSERT_EQ(timing.reference_locked, 1);
    EXPECT_LE(countBefore, 512u);
    EXPECT_EQ(timing.reference_syt_count, 513);
    EXPECT_EQ(t.r->state, kStreamStateReferenceLocked);
    EXPECT_GE(t.talker->data_packets(), 513u);
    EXPECT_EQ(timing.syt_delta_average, 4096);
    EXPECT_EQ(t.f.manager().rx_errors, 0u);
    EXPECT_EQ(t.r->refused_packets, 0u);
}

struct DriftCase {
    const char* name;
    uint32_t rate;
    double ppm;
    uint64_t initial_cycle;
    double spacing; // ticks between SYTs
};

class ReceiveClock : public ::testing::TestWithParam<DriftCase> {};

// The measured spacing follows the master's clock, across the 8 s wrap of the tick arithmetic
// and the 128 s wrap of the cycle-timer register, without a DBC error or a refused packet.
TEST_P(ReceiveClock, TheAverageSpacingIsTheMastersClock) {
    const DriftCase& c = GetParam();
    firewire::FireWireIsochBusOptions options;
    options.initial_cycle = c.initial_cycle;
    LiveReference t({c.rate, 4, true, false, 3, c.ppm}, options);
    t.f.run_cycles(2 * 8000);
    const VorlClockRecovery& timing = t.f.manager().timing;
    ASSERT_EQ(timing.reference_locked, 1);
    EXPECT_NEAR(timing.syt_delta_sum / 256.0, c.spacing, 0.5);
    EXPECT_EQ(t.f.manager().rx_errors, 0u);
    EXPECT_EQ(t.r->refused_packets, 0u);
    EXPECT_EQ(t.r->packet_seen, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, ReceiveClock,
    ::testing::Values(DriftCase{"Nominal48k", 48000, 0, 0, 4096},
                      DriftCase{"Fast48k", 48000, 100, 0, 4096 / 1.0001},
                      DriftCase{"Slow48k", 48000, -100, 0, 4096 / 0.9999},
                      DriftCase{"EightSecondWrap", 48000, 0, 64000 - 8000, 4096},
                      DriftCase{"RegisterWrap", 48000, 100, 128 * 8000 - 8000, 4096 / 1.0001},
                      DriftCase{"Nominal96k", 96000, 0, 0, 4096},
                      DriftCase{"Nominal44k", 44100, 0, 0, 8 * 24576000 / 44100.0}),
    [](const ::testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

TEST(ReceiveReference, ADbcGapCountsOnceAndStreamingGoesOn) {
    LiveReference t({48000, 2});
    t.f.run_cycles(2000);
    ASSERT_EQ(t.f.manager().timing.reference_locked, 1);
    t.talker->gap_next_data(16);
    t.f.run_cycles(8000);
    EXPECT_EQ(t.f.manager().rx_errors, 1u);
    EXPECT_EQ(t.f.manager().timing.reference_locked, 1) << "the lock is kept";
    EXPECT_EQ(t.f.manager().timing.syt_delta_average, 4096);
    EXPECT_EQ(t.r->refused_packets, 0u);
}

// Two devices on one clock: the reference (2 channels) and another transmitter (8 channels),
// both bound to engine buffers of the same length in frames.
struct TwoStreams {
    explicit TwoStreams(uint32_t otherJitterTicks = 0) {
        f.add_engine();
        reference = &f.add_recv_stream({2, 0, false});
        other = &f.add_recv_stream({8, 0, false});
        f.manager().timing.timing_reference_stream = reference->index;
        frames = f.manager().EngineBufferFrames();
        reference_samples.assign(std::size_t{frames} * 2, 0);
        other_samples.assign(std::size_t{frames} * 8, 0);
        Bind(*reference, reference_samples);
        Bind(*other, other_samples);
        const uint64_t first = f.cycle() + 1;
        reference_talker =
            std::make_unique<FakeTransmitter>(FakeTransmitterConfig{48000, 2}, first);
        FakeTransmitterConfig otherConfig{48000, 8};
        otherConfig.jitter_ticks = otherJitterTicks;
        other_talker = std::make_unique<FakeTransmitter>(otherConfig, first);
        f.open_channel(*reference, 9, nullptr, reference_talker.get());
        f.open_channel(*other, 10, nullptr, other_talker.get());
        f.start();
        f.manager().engine_running = 1;
    }
    static void Bind(_VORL_STREAM_STRUCT& s, std::vector<int32_t>& samples) {
        s.sample_buffer = samples.data();
        s.sample_buffer_size = static_cast<uint32_t>(samples.size() * 4);
    }
    // Engine frame `frame` of the other stream holds what frame `frame - offset` of the
    // reference holds, for the frames both wrote last.
    void ExpectOffset(uint32_t offset) const {
        ASSERT_EQ(reference->next_group, other->next_group) << "both read the same cycles";
        const uint32_t end = reference->sample_position / 2;
        for (uint32_t back = 16; back < 400; ++back) {
            const uint32_t f0 = (end + frames - back) % frames;
            const uint32_t f1 = (f0 + offset) % frames;
            ASSERT_EQ(other_samples[std::size_t{f1} * 8], reference_samples[std::size_t{f0} * 2])
                << "reference frame " << f0;
            ASSERT_NE(reference_samples[std::size_t{f0} * 2], 0);
        }
    }
    // The frames (0 to 7) by which the other stream's last frames lie later than the
    // reference's; -1 when none fits.
    int32_t OffsetNow() const {
        const uint32_t f0 = (reference->sample_position / 2 + frames - 16) % frames;
        for (uint32_t offset = 0; offset < 8; ++offset) {
            if (other_samples[std::size_t{(f0 + offset) % frames} * 8] ==
                reference_samples[std::size_t{f0} * 2]) {
                return static_cast<int32_t>(offset);
            }
        }
        return -1;
    }
    EngineFixture f;
    _VORL_STREAM_STRUCT* reference = nullptr;
    _VORL_STREAM_STRUCT* other = nullptr;
    uint32_t frames = 0;
    std::vector<int32_t> reference_samples;
    std::vector<int32_t> other_samples;
    std::unique_ptr<FakeTransmitter> reference_talker;
    std::unique_ptr<FakeTransmitter> other_talker;
};

TEST(ReceivePlace, StreamsOfOneClockShareTheirFrames) {
    TwoStreams t;
    t.f.run_cycles(2000);
    ASSERT_EQ(t.reference->position_valid, 1);
    ASSERT_EQ(t.other->position_valid, 1);
    t.ExpectOffset(0);
}

// The other stream's time stamps move three frames later: it re-places itself against the
// reference in frames, whatever the two streams' channel counts.
TEST(ReceivePlace, APhaseJumpReplacesTheStreamInFrames) {
    TwoStreams t;
    t.f.run_cycles(2000);
    t.other_talker->shift_presentation(3);
    t.f.run_cycles(1000);
    t.ExpectOffset(3);
    EXPECT_EQ(t.other->phase, 3u);
}

// Time stamps jitter by 4 us either way (a fifth of a frame) on a stream that lies half a frame
// after the reference, so they round to either side by turns: the stream keeps its place, and
// no frame is lost or repeated.
TEST(ReceivePlace, JitterAroundHalfAFrameKeepsThePlace) {
    TwoStreams t(100);
    t.other_talker->shift_presentation(0.5);
    // Past frame 16384, whose reference sample is 0.
    t.f.run_cycles(3000);
    const int32_t offset = t.OffsetNow();
    ASSERT_GE(offset, 0);
    for (int step = 0; step < 40; ++step) {
        t.f.run_cycles(50);
        t.ExpectOffset(static_cast<uint32_t>(offset));
        if (testing::Test::HasFatalFailure()) {
            FAIL() << "slipped after " << step * 50 << " cycles";
        }
    }
}

struct SlipCase {
    const char* name;
    uint32_t jitter_ticks;
    double shift_frames;
    uint32_t offset;
};

class ReceiveSlip : public testing::TestWithParam<SlipCase> {};

// The other stream's time stamps move for good: it follows, through jitter, a move of whole
// frames at once, and one that leaves it clearly nearer the next frame once its averaged error
// says so.
TEST_P(ReceiveSlip, TheStreamFollowsAMoveForGood) {
    const SlipCase& c = GetParam();
    TwoStreams t(c.jitter_ticks);
    t.f.run_cycles(2000);
    t.ExpectOffset(0);
    t.other_talker->shift_presentation(c.shift_frames);
    t.f.run_cycles(3000);
    t.ExpectOffset(c.offset);
}

INSTANTIATE_TEST_SUITE_P(Moves, ReceiveSlip,
                         testing::Values(SlipCase{"OneFrameWithJitter", 100, 1.0, 1},
                                         SlipCase{"ThreeFramesWithJitter", 100, 3.0, 3},
                                         SlipCase{"ThreeQuartersOfAFrame", 0, 0.75, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace olbin::driver_streams_test
