// The streaming parts of the run report: the bus monitor's streams (who talks, counts of the
// current run, its length) and a device's receiver and transmitter counters.
#include "sim/bus/SimStreamReport.h"

#include "tests/sim/device/StreamTestSupport.h"
#include "sim/device/SimDeviceStreams.h"
#include "sim/bus/SimStreamMonitor.h"

#include <gtest/gtest.h>

namespace olbin::sim::test {
namespace {

class StreamReportTest : public StreamBusTest {
protected:
    // No node adapter is involved here, so the test itself tells the device its generation and
    // node id, as a bus reset would.
    StreamReportTest() : device_(streaming_description(), host_) {
        device_.bus_reset(1, kDeviceNodeId);
        bus_.add_tap(monitor_);
    }
    // Everything registered with the bus is taken off before it is destroyed. This body runs
    // before any member goes, so the streams are dropped while the device and bus they were built
    // on still exist.
    ~StreamReportTest() override {
        if (host_stream_) {
            bus_.remove_talker(2, *host_stream_);
        }
        streams_.reset();
        bus_.remove_tap(monitor_);
    }
    // The host talks on channel 2, so a test that wants the device to receive it must set the
    // receiver to that channel.
    void start_host() {
        host_stream_ = std::make_unique<HostStream>(
            SimStreamFormat::of(pelm::vorl::CLOCK_48000, 4, 1, false), 4096);
        bus_.add_talker(2, *host_stream_);
    }

    // The order matters: the device is built on this host and the streams on the device, so they
    // are destroyed in reverse.
    MachineDeviceHost host_{machine_.scheduler()};
    SimDevice device_;
    SimStreamMonitor monitor_;
    std::unique_ptr<HostStream> host_stream_;
    std::unique_ptr<SimDeviceStreams> streams_;
};

TEST_F(StreamReportTest, ListsEachChannelWithWhoTalksAndTheCountsOfItsRun) {
    streams_ = std::make_unique<SimDeviceStreams>(device_, bus_);
    set_tx_channel(device_, 0, 7);
    set_rx_channel(device_, 0, 2);
    set_stream_enable(device_, true);
    start_host();
    run_seconds(2.0);

    // The host's node id decides the direction: channel 2, where the host talks, is a send, and
    // channel 7, where the device talks, is a receive.
    const nlohmann::ordered_json streams = streams_report(monitor_, kHostNodeId);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["type"], "send");
    EXPECT_EQ(streams[0]["channel"], 2);
    EXPECT_EQ(streams[1]["type"], "receive");
    EXPECT_EQ(streams[1]["channel"], 7);
    for (const auto& s : streams) {
        // The bus runs 8000 cycles a second with one packet per cycle and channel, so 2 seconds
        // give 16000.
        EXPECT_EQ(s["packets"].get<uint64_t>(), 16000u);
        // 48000 frames a second at 8 per packet are 6000 data packets, 12000 in 2 seconds; the
        // other 4000 are empty. The tolerance allows for where in the pattern the run begins and
        // ends.
        EXPECT_NEAR(s["data_packets"].get<double>(), 12000, 2);
        EXPECT_EQ(s["data_packets"].get<uint64_t>() + s["empty_packets"].get<uint64_t>(),
                  s["packets"].get<uint64_t>());
        EXPECT_DOUBLE_EQ(s["seconds"].get<double>(), 2.0);
    }

    const nlohmann::ordered_json device = device_streams_report(*streams_);
    EXPECT_EQ(device["host_stream_present"], true);
    ASSERT_EQ(device["receivers"].size(), 1u);
    const auto& rx = device["receivers"][0];
    EXPECT_EQ(rx["entry"], 0);
    EXPECT_EQ(rx["channel"], 2);
    // Compared with the live counter, so the test checks that the report copies the right one.
    EXPECT_EQ(rx["data_packets"], streams_->receiver(0).counters().data_packets);
    EXPECT_EQ(rx["faults"], 0);
    EXPECT_EQ(rx["fault_kinds"]["dbc"], 0);
    const auto& tx = device["transmitters"][0];
    EXPECT_EQ(tx["channel"], 7);
    EXPECT_EQ(tx["data_packets"], streams_->transmitter(0).counters().data_packets);
    EXPECT_EQ(tx["dropped_packets"], 0);
}

TEST_F(StreamReportTest, AQuietChannelStartsItsCountsAfresh) {
    start_host();
    run_seconds(1.0);
    bus_.remove_talker(2, *host_stream_);
    // This silence is long enough for the monitor to treat the next packet as the start of a new
    // run.
    machine_.run_for(std::chrono::milliseconds(200));
    bus_.add_talker(2, *host_stream_);
    run_seconds(0.5);
    const SimChannelRun& run = monitor_.channel(2);
    EXPECT_EQ(run.runs, 2u);
    // Only the second run counts: 0.5 seconds at 8000 packets a second. Carrying on from the first
    // would give 12000.
    EXPECT_EQ(run.packets, 4000u);
    EXPECT_DOUBLE_EQ(run.seconds(), 0.5);
}

TEST_F(StreamReportTest, AnEntryOffTheBusHasNoChannel) {
    // The streams exist, but no channel is set and streaming is not enabled, so the report must
    // give null instead of a channel number.
    streams_ = std::make_unique<SimDeviceStreams>(device_, bus_);
    const nlohmann::ordered_json device = device_streams_report(*streams_);
    EXPECT_TRUE(device["receivers"][0]["channel"].is_null());
    EXPECT_TRUE(device["transmitters"][0]["channel"].is_null());
    EXPECT_EQ(device["host_stream_present"], false);
    EXPECT_EQ(device["midi"]["loopback"], false);
    EXPECT_EQ(device["midi"]["bytes_received"], 0);
    EXPECT_EQ(device["midi"]["bytes_sent"], 0);
    EXPECT_TRUE(streams_report(monitor_, kHostNodeId).empty());
}

} // namespace
} // namespace olbin::sim::test
