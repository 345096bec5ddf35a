// The per-packet work of the devices' streams allocates nothing: a transmitter filling packets,
// a receiver checking them into a sink, the monitor and the capture taking them, at every
// shape of stream. Counted with this test program's own operator new.
#include "AllocationCounter.h"
#include "platform/firewire/CycleTimer.h"
#include "shared/vorl_enums.h"
#include "sim/SimIsochCapture.h"
#include "sim/SimReceiver.h"
#include "sim/SimStreamMonitor.h"
#include "sim/SimTransmitter.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace olbin::sim {
namespace {

// Counts samples and keeps none, so the sink adds no allocation of its own to the measurement,
// while the total still proves that frames reached it.
class NullSink : public SimSampleSink {
public:
    void write_frames(uint64_t, uint32_t, std::span<const int32_t> in) override {
        samples += in.size();
    }
    uint64_t samples = 0;
};

struct ShapeCase {
    uint32_t rate_index;
    uint32_t audio;
    bool dual_wire;
};

class PacketAllocation : public testing::TestWithParam<ShapeCase> {};

TEST_P(PacketAllocation, NoPacketAllocates) {
    const ShapeCase c = GetParam();
    const SimStreamFormat format = SimStreamFormat::of(c.rate_index, c.audio, 1, c.dual_wire);
    SimSampleClock clock({50, 100, 1});
    clock.start(format.rate_hz, 0);
    SimTransmitFaults faults;
    // Occasional drops bring the transmitter's fault handling into the measured loop as well.
    faults.drop_probability = 0.001;
    SimTransmitter tx(clock, 9216, faults, 3);
    tx.configure(format, 0xFFC0, true);
    SimReceiver rx;
    rx.configure(format);
    NullSink sink;
    rx.set_sink(&sink);
    SimStreamMonitor monitor;
    const std::string path = std::filesystem::temp_directory_path() /
                             ("olbin_alloc_" + std::to_string(::getpid()) + ".pcapng");
    SimIsochCapture capture(path);
    // Allocated once at the largest payload, before counting starts. Each cycle overwrites it, so
    // the views handed out below are good only until the next cycle.
    std::vector<uint8_t> buffer(firewire::kMaxIsochPayloadBytes);

    // One bus cycle lasts 125000 ns, so n = 8000 stands for exactly one second. The monitor, the
    // capture and the receiver all get the same view of the packet, and a cycle in which the
    // transmitter returns false reaches none of them.
    auto cycle = [&](uint64_t n) {
        const firewire::IsochCycle at{n, firewire::CycleTimer::register_value(n), n * 125000};
        firewire::IsochPacketBuffer packet{buffer, 0, 0, 0};
        if (tx.isoch_transmit(at, 1, packet)) {
            const firewire::IsochPacketView view{
                firewire::isoch_header(packet.length, packet.tag, 1, packet.sy),
                std::span<const uint8_t>(buffer.data(), packet.length)};
            monitor.isoch_packet(at, view);
            capture.isoch_packet(at, view);
            rx.isoch_receive(at, view);
        }
    };
    // Warm up: the file's buffer is allocated at its first write.
    for (uint64_t n = 1; n <= 100; ++n) {
        cycle(n);
    }
    // Setup and warm-up allocations are already in this number, so only the difference over the
    // next 19900 cycles counts. Anything added between here and the check must not allocate
    // either.
    const uint64_t before = test::allocations_so_far();
    for (uint64_t n = 101; n <= 20000; ++n) {
        cycle(n);
    }
    EXPECT_EQ(test::allocations_so_far() - before, 0u);
    // Guards against a run that allocates nothing because it does nothing. 20000 cycles are 2.5 s,
    // and at 6000 data packets a second that gives about 15000, so the bound leaves room for drops
    // and for the lower packet rate of 44.1 kHz.
    EXPECT_GT(rx.counters().data_packets, 10000u);
    EXPECT_GT(sink.samples, 0u);
    // The capture still has the file open here; POSIX removes the name at once and the contents
    // when the capture closes it.
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PacketAllocation,
                         testing::Values(ShapeCase{pelm::vorl::CLOCK_44100, 8, false},
                                         ShapeCase{pelm::vorl::CLOCK_96000, 16, false},
                                         ShapeCase{pelm::vorl::CLOCK_192000, 8, true}));

} // namespace
} // namespace olbin::sim
