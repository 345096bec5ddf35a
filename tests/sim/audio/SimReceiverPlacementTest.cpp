// A receiver placed on its device's sample clock: the first time-stamped data packet puts the
// stream's first frame at the device frame its SYT names (nearest the SYT less the transfer
// delay, plus that delay in whole frames), later blocks follow by count (a later stamp moves
// nothing), the frames of lost host packets are never rendered, a restart or a long pause of the
// host places the stream again, and stamps on the device's own frame grid land exactly the transfer
// delay later, jitter or not.
#include "sim/device/SimReceiver.h"
#include "sim/device/SimTransmitter.h"
#include "tests/sim/device/StreamTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace olbin::sim::test {
namespace {

constexpr uint32_t kChannel = 5;
const SimStreamFormat k48k = SimStreamFormat::of(pelm::vorl::CLOCK_48000, 2, 0, false);

// Device frame -> the frame's two samples.
class FrameSink : public SimSampleSink {
public:
    void write_frames(uint64_t first_frame, uint32_t channels,
                      std::span<const int32_t> in) override {
        for (size_t f = 0; f < in.size() / channels; ++f) {
            frames[first_frame + f] = {in[f * channels], in[f * channels + 1]};
        }
    }
    std::map<uint64_t, std::pair<int32_t, int32_t>> frames;
};

class ReceiverPlacement : public StreamBusTest {
protected:
    void SetUp() override {
        // The device's clock started a while before the host's stream.
        clock_.start(48000, 3 * cip::kTicksPerCycle + 100);
        receiver_.configure(k48k);
        receiver_.set_sink(&sink_);
        bus_.add_listener(kChannel, receiver_);
        bus_.add_listener(kChannel, wire_);
        bus_.add_talker(kChannel, host_);
        run_cycles(40);
        bus_.remove_talker(kChannel, host_);
    }
    void TearDown() override {
        bus_.remove_listener(kChannel, wire_);
        bus_.remove_listener(kChannel, receiver_);
    }

    SimSampleClock clock_;
    SimReceiver receiver_{SimReceiveChecks{}, &clock_};
    HostStream host_{k48k, 8 * 24576000.0 / 48000};
    FrameSink sink_;
    RecordingListener wire_;
};

TEST_F(ReceiverPlacement, FirstSytSetsTheOriginAndBlocksFollowByCount) {
    ASSERT_TRUE(receiver_.placed());
    ASSERT_FALSE(sink_.frames.empty());
    const uint64_t first_syt = wire_.data_packets().at(0).syt_ticks();
    EXPECT_EQ(receiver_.origin_frame(), clock_.frame_nearest(first_syt));
    // Every frame the host sent is there, contiguous from the origin.
    EXPECT_EQ(sink_.frames.begin()->first, receiver_.origin_frame());
    EXPECT_EQ(sink_.frames.size(), receiver_.stream_frames());
    uint64_t expected = receiver_.origin_frame();
    for (const auto& [frame, samples] : sink_.frames) {
        ASSERT_EQ(frame, expected++);
        const uint64_t stream_frame = frame - receiver_.origin_frame();
        const uint64_t packet_frame = stream_frame / 8 * 8;
        ASSERT_EQ(samples.first,
                  HostStream::sample_of(packet_frame, uint32_t(stream_frame - packet_frame) * 2));
    }
}

TEST(ReceiverPlacementRules, LostHostPacketsLeaveUnrenderedFramesAndADbcGap) {
    kernel::Machine machine;
    kernel::Machine::Scope scope(machine);
    firewire::FireWireIsochBus bus(machine.scheduler());
    SimSampleClock clock;
    clock.start(48000, 0);
    SimReceiver receiver(SimReceiveChecks{}, &clock);
    receiver.set_losses({SimPacketDrop{2000, 1}});
    receiver.configure(k48k);
    FrameSink sink;
    receiver.set_sink(&sink);
    HostStream host(k48k, 8 * 24576000.0 / 48000);
    bus.add_listener(kChannel, receiver);
    bus.add_talker(kChannel, host);
    machine.run_for(std::chrono::milliseconds(5));
    bus.remove_talker(kChannel, host);
    bus.remove_listener(kChannel, receiver);

    EXPECT_EQ(receiver.lost_packets(), 1u);
    EXPECT_EQ(receiver.counters().dbc_faults, 1u);
    EXPECT_EQ(receiver.counters().packets + 1, host.sent());
    // Exactly one SYT interval is missing from the rendered frames.
    const uint64_t first = sink.frames.begin()->first;
    const uint64_t last = sink.frames.rbegin()->first;
    EXPECT_EQ(last - first + 1, receiver.stream_frames());
    EXPECT_EQ(sink.frames.size() + 8, receiver.stream_frames());
}

TEST(ReceiverPlacementRules, WithoutAClockFramesCountFromTheStreamsStart) {
    kernel::Machine machine;
    kernel::Machine::Scope scope(machine);
    firewire::FireWireIsochBus bus(machine.scheduler());
    SimReceiver receiver;
    receiver.configure(k48k);
    FrameSink sink;
    receiver.set_sink(&sink);
    HostStream host(k48k, 8 * 24576000.0 / 48000);
    bus.add_listener(kChannel, receiver);
    bus.add_talker(kChannel, host);
    machine.run_for(std::chrono::milliseconds(2));
    bus.remove_talker(kChannel, host);
    bus.remove_listener(kChannel, receiver);
    ASSERT_FALSE(sink.frames.empty());
    EXPECT_EQ(sink.frames.begin()->first, 0u);
}

// How the host's first stream ends before a second one starts.
struct RestartCase {
    const char* name;
    bool explicit_start;   // the device restarts its receiver
    uint64_t pause_cycles; // cycles without a packet before the second stream
};

class ReceiverRestart : public ReceiverPlacement,
                        public testing::WithParamInterface<RestartCase> {};

TEST_P(ReceiverRestart, PlacesTheNextStreamByItsOwnFirstSyt) {
    const RestartCase& c = GetParam();
    run_cycles(c.pause_cycles);
    if (c.explicit_start) {
        receiver_.start();
        EXPECT_FALSE(receiver_.placed());
    }
    sink_.frames.clear();
    HostStream second{k48k, 8 * 24576000.0 / 48000};
    bus_.add_talker(kChannel, second);
    run_cycles(40);
    bus_.remove_talker(kChannel, second);
    ASSERT_TRUE(receiver_.placed());
    EXPECT_EQ(sink_.frames.begin()->first, receiver_.origin_frame());
    const std::vector<Packet> data = wire_.data_packets();
    const uint64_t first_of_second =
        data.at(data.size() - receiver_.stream_frames() / 8).syt_ticks();
    EXPECT_EQ(receiver_.origin_frame(), clock_.frame_nearest(first_of_second));
    // A new stream, not a gap in the old one.
    EXPECT_EQ(receiver_.counters().dbc_faults, 0u);
}

INSTANTIATE_TEST_SUITE_P(Restarts, ReceiverRestart,
                         testing::Values(RestartCase{"DeviceRestartsIt", true, 0},
                                         RestartCase{"HostPausedLongerThanTheBreak", false,
                                                     SimReceiver::kBreakCycles + 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Remembers the first frame a transmitter asks for.
class FirstFrameSource : public SimSampleSource {
public:
    void read_frames(uint64_t first_frame, uint32_t channels, std::span<int32_t> out) override {
        if (!first) {
            first = first_frame;
        }
        std::fill(out.begin(), out.end(), channels == 0 ? 0 : 1);
    }
    std::optional<uint64_t> first;
};

struct OwnGridCase {
    const char* name;
    uint32_t rate_index;
    uint32_t jitter_ns;
    uint64_t delay_frames; // 9216 ticks in whole frames
};

void PrintTo(const OwnGridCase& c, std::ostream* out) {
    *out << c.name;
}

class ReceiverOwnGrid : public testing::TestWithParam<OwnGridCase> {};

// The stamps of the device's own transmitter, jitter included, as the host makes them when the
// device is its clock master: the stream lands the transfer delay after the frames they name.
TEST_P(ReceiverOwnGrid, StampsOnTheDevicesGridLandTheTransferDelayLater) {
    const OwnGridCase& c = GetParam();
    kernel::Machine machine;
    kernel::Machine::Scope scope(machine);
    firewire::FireWireIsochBus bus(machine.scheduler());
    const SimStreamFormat format = SimStreamFormat::of(c.rate_index, 2, 0, false);
    SimSampleClock clock({0, c.jitter_ns, 3});
    clock.start(format.rate_hz, 777);
    SimTransmitter tx(clock, 9216, {}, SimRandom(1));
    tx.configure(format, kDeviceNodeId, true);
    FirstFrameSource source;
    tx.set_source(&source);
    SimReceiver rx(SimReceiveChecks{}, &clock, 9216);
    rx.configure(format);
    bus.add_talker(kChannel, tx);
    bus.add_listener(kChannel, rx);
    machine.run_for(std::chrono::milliseconds(5));
    bus.remove_listener(kChannel, rx);
    bus.remove_talker(kChannel, tx);
    ASSERT_TRUE(rx.placed());
    ASSERT_TRUE(source.first.has_value());
    EXPECT_EQ(rx.origin_frame(), *source.first + c.delay_frames);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ReceiverOwnGrid,
    testing::Values(OwnGridCase{"At48k", pelm::vorl::CLOCK_48000, 0, 18},
                    OwnGridCase{"At48kWithJitter", pelm::vorl::CLOCK_48000, 5000, 18},
                    OwnGridCase{"At44k1", pelm::vorl::CLOCK_44100, 0, 17},
                    OwnGridCase{"At44k1WithJitter", pelm::vorl::CLOCK_44100, 5000, 17},
                    OwnGridCase{"At88k2", pelm::vorl::CLOCK_88200, 2000, 33},
                    OwnGridCase{"At192k", pelm::vorl::CLOCK_192000, 2000, 72}),
    [](const auto& info) { return std::string(info.param.name); });

struct NearestCase {
    uint64_t ticks;
    uint64_t frame;
};

TEST(SampleClockNearest, PicksTheCloserFrameAndTheLaterOfTwoAsNear) {
    SimSampleClock clock;
    clock.start(48000, 1000); // frame f at 1000 + 512 f ticks
    const NearestCase cases[] = {
        {0, 0},    {999, 0},  {1000, 0}, {1255, 0}, {1256, 1},
        {1257, 1}, {1512, 1}, {1767, 1}, {1768, 2}, {1000 + 512 * 48000, 48000},
    };
    for (const NearestCase& c : cases) {
        EXPECT_EQ(clock.frame_nearest(c.ticks), c.frame) << c.ticks;
    }
}

} // namespace
} // namespace olbin::sim::test
