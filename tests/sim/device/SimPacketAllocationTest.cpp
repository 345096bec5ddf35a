// The per-packet work of the devices' streams allocates nothing: a transmitter filling packets,
// a receiver checking them into a sink, the monitor and the capture taking them, at every
// shape of stream. Counted with this test program's own operator new.
#include "AllocationRun.h"
#include "sim/bus/SimIsochCapture.h"
#include "sim/bus/SimStreamMonitor.h"
#include "sim/device/SimReceiver.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace olbin::sim {
namespace {

class NullSink : public SimSampleSink {
public:
    void write_frames(uint64_t, uint32_t, std::span<const int32_t> in) override {
        samples += in.size();
    }
    uint64_t samples = 0;
};

class PacketAllocation : public testing::TestWithParam<test::StreamShape> {};

TEST_P(PacketAllocation, NoPacketAllocates) {
    const test::StreamShape c = GetParam();
    const SimStreamFormat format = SimStreamFormat::of(c.rate_index, c.audio, 1, c.dual_wire);
    SimSampleClock clock({50, 100, 1});
    clock.start(format.rate_hz, 0);
    SimTransmitFaults faults;
    faults.drop_probability = 0.001;
    SimTransmitter tx(clock, 9216, faults, SimRandom(3));
    tx.configure(format, 0xFFC0, true);
    SimReceiver rx;
    rx.configure(format);
    NullSink sink;
    rx.set_sink(&sink);
    SimStreamMonitor monitor;
    const std::string path = std::filesystem::temp_directory_path() /
                             ("olbin_alloc_" + std::to_string(::getpid()) + ".pcapng");
    SimIsochCapture capture(path);
    const uint64_t allocations = test::allocations_while_streaming(
        tx, [&](const firewire::IsochCycle& at, const firewire::IsochPacketView& view) {
            monitor.isoch_packet(at, view);
            capture.isoch_packet(at, view);
            rx.isoch_receive(at, view);
        });
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(rx.counters().data_packets, 10000u);
    EXPECT_GT(sink.samples, 0u);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PacketAllocation, testing::ValuesIn(test::kAllocationShapes));

} // namespace
} // namespace olbin::sim
