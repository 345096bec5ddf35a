// Fault injection of a device transmitter, seen by a receiver on the same channel: dropped
// packets, DBC gaps and skipped cycles each do what they say exactly once, and the stream is
// clean after them; random drops replay with their seed.
#include "StreamTestSupport.h"
#include "sim/device/SimReceiver.h"
#include "sim/device/SimTransmitter.h"

#include <gtest/gtest.h>

namespace olbin::sim::test {
namespace {

constexpr uint32_t kChannel = 9;
const SimStreamFormat k48k = SimStreamFormat::of(pelm::vorl::CLOCK_48000, 2, 1, false);

class TransmitFaultTest : public StreamBusTest {
protected:
    void start(SimTransmitFaults faults, uint64_t seed = 1) {
        clock_.start(48000, 0);
        tx_ = std::make_unique<SimTransmitter>(clock_, 9216, std::move(faults), SimRandom(seed));
        tx_->configure(k48k, kDeviceNodeId, true);
        receiver_.configure(k48k);
        bus_.add_talker(kChannel, *tx_);
        bus_.add_listener(kChannel, receiver_);
        bus_.add_listener(kChannel, recorder_);
    }
    void TearDown() override {
        if (tx_) {
            bus_.remove_talker(kChannel, *tx_);
            bus_.remove_listener(kChannel, receiver_);
            bus_.remove_listener(kChannel, recorder_);
        }
    }
    // Cycles in which no packet arrived, between the first and the last packet.
    std::vector<uint64_t> silent_cycles() const {
        std::vector<uint64_t> silent;
        for (size_t i = 1; i < recorder_.packets.size(); ++i) {
            for (uint64_t c = recorder_.packets[i - 1].cycle + 1; c < recorder_.packets[i].cycle;
                 ++c) {
                silent.push_back(c);
            }
        }
        return silent;
    }

    SimSampleClock clock_;
    std::unique_ptr<SimTransmitter> tx_;
    SimReceiver receiver_;
    RecordingListener recorder_;
};

TEST_F(TransmitFaultTest, DroppedPacketsLeaveOneDbcGapAndThreeSilentCycles) {
    SimTransmitFaults faults;
    faults.dropped_packets = {{100000, 3}}; // at 100 ms, three packets in a row
    start(faults);
    run_seconds(1.0);
    const SimTransmitterCounters& tx = tx_->counters();
    EXPECT_EQ(tx.dropped_packets, 3u);
    // Three packets in a row at 48 kHz hold at least two data packets: one gap on the wire.
    EXPECT_GE(tx.dropped_data_packets, 2u);
    EXPECT_EQ(receiver_.counters().dbc_faults, 1u);
    EXPECT_EQ(receiver_.counters().faults, 1u);
    const std::vector<uint64_t> silent = silent_cycles();
    ASSERT_EQ(silent.size(), 3u);
    EXPECT_EQ(silent[0], 800u) << "the first cycle at or after 100 ms";
    EXPECT_EQ(silent[2], 802u);
}

TEST_F(TransmitFaultTest, ADbcGapIsOneFaultAndTheStreamCarriesOn) {
    SimTransmitFaults faults;
    faults.dbc_gaps = {{250000, 8}};
    start(faults);
    run_seconds(1.0);
    EXPECT_EQ(tx_->counters().dbc_gaps, 1u);
    EXPECT_EQ(receiver_.counters().dbc_faults, 1u);
    EXPECT_EQ(receiver_.counters().faults, 1u);
    EXPECT_TRUE(silent_cycles().empty()) << "every packet was sent";
    EXPECT_NEAR(double(receiver_.counters().data_packets), 6000, 2);
}

TEST_F(TransmitFaultTest, SkippedCyclesSendLateButLoseNothing) {
    SimTransmitFaults faults;
    faults.skipped_cycles = {{500000, 4}};
    start(faults);
    run_seconds(2.0);
    EXPECT_EQ(tx_->counters().skipped_cycles, 4u);
    EXPECT_EQ(tx_->counters().late_intervals_lost, 0u);
    const std::vector<uint64_t> silent = silent_cycles();
    ASSERT_EQ(silent.size(), 4u);
    EXPECT_EQ(silent[0], 4000u);
    // The DBC runs on: the intervals held back go out after the gap, one per cycle.
    EXPECT_EQ(receiver_.counters().dbc_faults, 0u);
    EXPECT_NEAR(double(receiver_.counters().data_packets), 12000, 2);
    size_t after = 0;
    while (recorder_.packets[after].cycle < 4004) {
        ++after;
    }
    EXPECT_TRUE(recorder_.packets[after].data() && recorder_.packets[after + 1].data() &&
                recorder_.packets[after + 2].data() && recorder_.packets[after + 3].data())
        << "catching up fills every cycle";
}

TEST_F(TransmitFaultTest, IntervalsTooLateToStampAreLostAsOneGap) {
    SimTransmitFaults faults;
    faults.skipped_cycles = {{500000, 40}};
    start(faults);
    run_seconds(2.0);
    EXPECT_EQ(tx_->counters().skipped_cycles, 40u);
    EXPECT_GT(tx_->counters().late_intervals_lost, 0u);
    EXPECT_EQ(receiver_.counters().dbc_faults, 1u);
}

TEST_F(TransmitFaultTest, ARuleWhoseTimePassedFiresAtTheFirstCycle) {
    machine_.run_for(std::chrono::milliseconds(10));
    SimTransmitFaults faults;
    faults.dbc_gaps = {{1000, 8}, {2000, 8}};
    start(faults);
    run_cycles(100);
    // Both fire in the first cycle: one jump of 16 blocks, before the receiver knew a DBC.
    EXPECT_EQ(tx_->counters().dbc_gaps, 1u);
    EXPECT_EQ(recorder_.packets.front().cip().dbc, 16);
    EXPECT_EQ(receiver_.counters().dbc_faults, 0u);
}

TEST_F(TransmitFaultTest, RandomDropsReplayWithTheirSeed) {
    auto run = [this](uint64_t seed) {
        SimTransmitFaults faults;
        faults.drop_probability = 0.01;
        start(faults, seed);
        run_seconds(2.0);
        const uint64_t dropped = tx_->counters().dropped_packets;
        TearDown();
        tx_.reset();
        recorder_.packets.clear();
        return dropped;
    };
    const uint64_t first = run(7);
    EXPECT_NEAR(double(first), 160, 50);
    EXPECT_EQ(run(7), first);
    EXPECT_NE(run(8), first);
}

} // namespace
} // namespace olbin::sim::test
