// A device's streams follow its registers: the channels, stream_enable, the rate and the node
// id the driver and the bus give it; a device on source 8 locks to the host's stream and runs at
// its rate; and the audio hooks replace the test signal.
#include "sim/device/SimDeviceStreams.h"

#include "StreamTestSupport.h"

#include <gtest/gtest.h>

namespace olbin::sim::test {
namespace {

// The device sends on kTx and receives on kRx. The channel-move test also uses kTx + 1, so that
// one must stay clear of kRx.
constexpr uint32_t kTx = 7;
constexpr uint32_t kRx = 4;

class DeviceStreamsTest : public StreamBusTest {
protected:
    // A derived fixture can pass another description. The bus reset gives the device its node id
    // before any stream can put it in a packet.
    explicit DeviceStreamsTest(SimDeviceDescription description = streaming_description())
        : device_(std::move(description), host_) {
        device_.bus_reset(1, kDeviceNodeId);
    }
    void SetUp() override {
        streams_ = std::make_unique<SimDeviceStreams>(device_, bus_, options_);
        bus_.add_listener(kTx, recorder_);
    }
    // Runs while the device and the bus still exist. The host stream leaves the bus before it is
    // freed, and the recorder is unregistered before it is destroyed.
    void TearDown() override {
        remove_host();
        streams_.reset();
        bus_.remove_listener(kTx, recorder_);
    }
    // A host-like stream to the device's receiver, at the device's rate x (1 + ppm).
    void add_host(uint32_t rate_index, double ppm = 0) {
        const SimStreamFormat format = SimStreamFormat::of(rate_index, 4, 1, false);
        // The second argument is the packet interval in ticks of 24.576 MHz. At 48 kHz it is 8 x
        // 24576000 / 48000 = 4096; with ppm = 80 it shrinks to about 4095.67.
        host_stream_ = std::make_unique<HostStream>(
            format, format.frames_per_packet * 24576000.0 / (format.rate_hz * (1 + ppm * 1e-6)));
        bus_.add_talker(kRx, *host_stream_);
    }
    // Can be called twice: a test may end the stream itself and TearDown calls this again.
    void remove_host() {
        if (host_stream_) {
            bus_.remove_talker(kRx, *host_stream_);
            host_stream_.reset();
        }
    }
    // The channels are written before the enable, so streaming starts on them directly.
    void stream_on(uint32_t tx_channel = kTx, uint32_t rx_channel = kRx) {
        set_tx_channel(device_, 0, tx_channel);
        set_rx_channel(device_, 0, rx_channel);
        set_stream_enable(device_, true);
    }

    // Declared before the device, which is constructed with a reference to it.
    MachineDeviceHost host_{machine_.scheduler()};
    SimDevice device_;
    SimStreamOptions options_;
    std::unique_ptr<SimDeviceStreams> streams_;
    std::unique_ptr<HostStream> host_stream_;
    RecordingListener recorder_;
};

TEST_F(DeviceStreamsTest, StreamsGoOnTheChannelsTheDriverWroteOnceStreamingIsEnabled) {
    set_tx_channel(device_, 0, kTx);
    set_rx_channel(device_, 0, kRx);
    run_cycles(50);
    EXPECT_TRUE(recorder_.packets.empty()) << "stream_enable is still 0";
    EXPECT_EQ(streams_->transmitter_channel(0), SimDeviceStreams::kNotOnBus);

    set_stream_enable(device_, true);
    EXPECT_EQ(streams_->transmitter_channel(0), kTx);
    EXPECT_EQ(streams_->receiver_channel(0), kRx);
    run_cycles(100);
    // A packet goes out in every cycle, with or without data.
    ASSERT_EQ(recorder_.packets.size(), 100u);
    const cip::Header h = recorder_.packets.back().cip();
    EXPECT_EQ(h.sid, kDeviceNodeId & 0x3F);
    EXPECT_EQ(h.dbs, 5);
    EXPECT_EQ(h.fdf, 2) << "48 kHz, the device's power-on rate";
    // 48 kHz needs 6000 data packets in the 8000 cycles of a second, about 75 in 100; the limit
    // leaves room for the start.
    EXPECT_GT(recorder_.data_packets().size(), 70u);

    set_stream_enable(device_, false);
    const size_t before = recorder_.packets.size();
    run_cycles(50);
    EXPECT_EQ(recorder_.packets.size(), before);
    EXPECT_EQ(streams_->transmitter_channel(0), SimDeviceStreams::kNotOnBus);
}

TEST_F(DeviceStreamsTest, ANewChannelMovesTheStreamAndStartsItAgain) {
    stream_on();
    run_cycles(100);
    RecordingListener moved;
    bus_.add_listener(kTx + 1, moved);
    set_tx_channel(device_, 0, kTx + 1);
    const size_t before = recorder_.packets.size();
    run_cycles(100);
    EXPECT_EQ(recorder_.packets.size(), before);
    ASSERT_EQ(moved.packets.size(), 100u);
    // The block count begins at 0 again and does not continue from the old channel.
    EXPECT_EQ(moved.packets.front().cip().dbc, 0);
    // Released (all ones): off the bus.
    set_tx_channel(device_, 0, 0xFFFFFFFF);
    run_cycles(10);
    EXPECT_EQ(moved.packets.size(), 100u);
    // The listener is a local, so it must leave the bus before the test returns.
    bus_.remove_listener(kTx + 1, moved);
}

TEST_F(DeviceStreamsTest, TheSourceNodeIdFollowsBusResets) {
    stream_on();
    run_cycles(10);
    // The packet carries the low six bits of the node id: 0xFFC3 & 0x3F = 3.
    device_.bus_reset(2, 0xFFC3);
    run_cycles(10);
    EXPECT_EQ(recorder_.packets.back().cip().sid, 3);
}

TEST_F(DeviceStreamsTest, ARateChangeChangesTheFormatOfEveryStream) {
    stream_on();
    run_cycles(10);
    set_clock(device_, pelm::vorl::CLOCK_96000, pelm::vorl::SYNC_INTERNAL);
    machine_.run_for(std::chrono::milliseconds(100)); // the device locks again after 20 ms
    const std::vector<Packet> data = recorder_.data_packets();
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data.back().cip().fdf, 4);
    // An 8-byte header, then 16 frames of 5 quadlets: 328 bytes.
    EXPECT_EQ(data.back().payload.size(), 8u + 16 * 5 * 4);
    EXPECT_EQ(streams_->receiver(0).format().fdf, 4);
    EXPECT_EQ(streams_->clock().rate_hz(), 96000u);
}

TEST_F(DeviceStreamsTest, AReceiverCountsTheHostStreamAndNoticesItsEnd) {
    stream_on();
    add_host(pelm::vorl::CLOCK_48000);
    run_seconds(1.0);
    EXPECT_TRUE(streams_->host_stream_present());
    const SimReceiverCounters& c = streams_->receiver(0).counters();
    // 48000 frames at 8 per packet; one packet more or less depends on where the second begins and
    // ends.
    EXPECT_NEAR(double(c.data_packets), 6000, 1);
    EXPECT_EQ(c.faults, 0u);

    remove_host();
    // Waits past two timeouts, so the check does not fall on the edge of one.
    machine_.run_for(SimDeviceStreams::kHostStreamTimeout * 2 + std::chrono::milliseconds(1));
    EXPECT_FALSE(streams_->host_stream_present());
}

class FollowerTest : public DeviceStreamsTest {
protected:
    // The base comes first, so the streams already exist and must follow both the clock write and
    // the enable.
    void SetUp() override {
        DeviceStreamsTest::SetUp();
        // Not the master: the driver sets source 8, the host's stream.
        set_clock(device_, pelm::vorl::CLOCK_48000, pelm::vorl::SYNC_ARX_1);
        stream_on();
    }
};

TEST_F(FollowerTest, ADeviceOnSource8LocksToTheHostStreamAndRunsAtItsRate) {
    // 400 cycles are 50 ms, longer than the 20 ms lock delay, so only the absent stream explains
    // the missing lock.
    run_cycles(400);
    EXPECT_FALSE(device_.locked()) << "no host stream to follow yet";
    EXPECT_TRUE(recorder_.data_packets().empty());
    EXPECT_FALSE(streams_->host_stream_present());

    add_host(pelm::vorl::CLOCK_48000, 80);
    run_cycles(8);
    EXPECT_TRUE(streams_->host_stream_present());
    machine_.run_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(device_.locked()) << "locked 20 ms after the host's stream arrived";
    // Gives the followed clock time to settle before its rate is measured.
    run_seconds(3.0);
    EXPECT_TRUE(streams_->clock().followed());
    EXPECT_NEAR(streams_->clock().rate_measured_hz(), 48000 * (1 + 80e-6), 0.02);
    // The device's own stamps over the last second step at the host's rate.
    const std::vector<Packet> data = recorder_.data_packets();
    const Packet& last = data.back();
    // 6000 data packets span one second and hold 5999 steps between stamps.
    const Packet& first = data[data.size() - 6000];
    EXPECT_NEAR(double(last.syt_ticks() - first.syt_ticks()) / 5999, 4096 / (1 + 80e-6), 0.05);
}

TEST_F(FollowerTest, LosingTheHostStreamUnlocksTheDevice) {
    add_host(pelm::vorl::CLOCK_48000);
    machine_.run_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(device_.locked());
    remove_host();
    machine_.run_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(streams_->host_stream_present());
    EXPECT_FALSE(device_.locked());
    // Counts data packets only, since empty ones go on after the lock is lost.
    const size_t before = recorder_.data_packets().size();
    run_cycles(100);
    EXPECT_EQ(recorder_.data_packets().size(), before) << "unlocked: empty packets only";
}

class ConstantSource : public SimSampleSource {
public:
    // A negative constant shows that the sign survives the cut to 24 bits: -2 becomes FFFFFE
    // behind the 0x40 label.
    void read_frames(uint64_t, uint32_t, std::span<int32_t> out) override {
        std::fill(out.begin(), out.end(), -2);
    }
};

class CountingSink : public SimSampleSink {
public:
    void write_frames(uint64_t, uint32_t channels, std::span<const int32_t> in) override {
        // The span holds the samples of all channels, so its size is divided down to frames.
        frames += in.size() / channels;
    }
    uint64_t frames = 0;
};

TEST_F(DeviceStreamsTest, TheAudioHooksReplaceTheTestSignal) {
    ConstantSource source;
    CountingSink sink;
    streams_->set_source(0, &source);
    streams_->set_sink(0, &sink);
    stream_on();
    add_host(pelm::vorl::CLOCK_48000);
    run_cycles(200);
    const std::vector<Packet> data = recorder_.data_packets();
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data.back().quadlet(0), 0x40FFFFFEu);
    // Every frame that the receiver counted reached the sink, none missed or given twice.
    EXPECT_EQ(sink.frames, streams_->receiver(0).stream_frames());
    EXPECT_GT(sink.frames, 0u);
    // The streams outlive both locals, so the hooks are taken out before those go.
    streams_->set_source(0, nullptr);
    streams_->set_sink(0, nullptr);
}

TEST_F(DeviceStreamsTest, GoingAwayTakesEveryStreamOffTheBus) {
    stream_on();
    run_cycles(10);
    streams_.reset();
    run_cycles(10);
    EXPECT_FALSE(bus_.cycling()) << "no talker left";
    // The device lives on without its streams.
    set_stream_enable(device_, false);
}

class DualWireStreamsTest : public DeviceStreamsTest {
protected:
    // The flag must be in the description from the start, because the base constructor builds the
    // device from it.
    DualWireStreamsTest()
        : DeviceStreamsTest(streaming_description(4, pelm::vorl::DEVICE_FLAG_DUAL_WIRE)) {}
};

TEST_F(DualWireStreamsTest, Above96kHzTheStreamsCarryTwoFramesPerBlockAtHalfTheRate) {
    set_clock(device_, pelm::vorl::CLOCK_192000, pelm::vorl::SYNC_INTERNAL);
    // Longer than the 20 ms lock delay, so the streams start on a locked clock.
    machine_.run_for(std::chrono::milliseconds(30));
    stream_on();
    run_cycles(100);
    const std::vector<Packet> data = recorder_.data_packets();
    ASSERT_FALSE(data.empty());
    const cip::Header h = data.back().cip();
    // Two frames of 4 channels and one more quadlet make 9.
    EXPECT_EQ(h.dbs, 2 * 4 + 1);
    EXPECT_EQ(h.fdf, 4) << "96 kHz";
    EXPECT_EQ(data.back().payload.size(), 8u + 16 * 9 * 4);
    // The count is 8 bits wide and wraps; the cast keeps the step right, as in 248 to 8, which
    // gives 16. It counts blocks, not the 32 frames they carry.
    EXPECT_EQ(uint8_t(data.back().cip().dbc - data[data.size() - 2].cip().dbc), 16);
    EXPECT_TRUE(streams_->receiver(0).format().dual_wire);
}

} // namespace
} // namespace olbin::sim::test
