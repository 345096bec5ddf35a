// The loopback's per-packet work allocates nothing: a transmitter whose source is the loopback,
// its packets checked by a receiver placed on the device's clock, losing some of them, whose
// sink is that loopback again, at every shape of stream. Counted with this test program's own
// operator new.
#include "AllocationCounter.h"
#include "platform/firewire/CycleTimer.h"
#include "shared/vorl_enums.h"
#include "sim/SimLoopback.h"
#include "sim/SimReceiver.h"
#include "sim/SimTransmitter.h"

#include <gtest/gtest.h>
#include <vector>

namespace olbin::sim {
namespace {

struct ShapeCase {
    uint32_t rate_index;
    uint32_t audio;
    bool dual_wire;
};

class LoopbackAllocation : public testing::TestWithParam<ShapeCase> {};

TEST_P(LoopbackAllocation, NoPacketAllocates) {
    const ShapeCase c = GetParam();
    const SimStreamFormat format = SimStreamFormat::of(c.rate_index, c.audio, 1, c.dual_wire);
    SimSampleClock clock({50, 100, 1});
    clock.start(format.rate_hz, 0);
    SimTransmitter tx(clock, 9216, {}, 3);
    tx.configure(format, 0xFFC0, true);
    SimReceiver rx(SimReceiveChecks{}, &clock);
    rx.configure(format);
    rx.set_losses({SimPacketDrop{1000000, 2}});
    const uint32_t channels[] = {c.audio};
    SimLoopback loopback(channels, 1, 37);
    loopback.set_layout(channels, channels);
    rx.set_sink(&loopback.sink(0));
    tx.set_source(&loopback.source(0));
    std::vector<uint8_t> buffer(firewire::kMaxIsochPayloadBytes);

    auto cycle = [&](uint64_t n) {
        const firewire::IsochCycle at{n, firewire::CycleTimer::register_value(n), n * 125000};
        firewire::IsochPacketBuffer packet{buffer, 0, 0, 0};
        if (tx.isoch_transmit(at, 1, packet)) {
            const firewire::IsochPacketView view{
                firewire::isoch_header(packet.length, packet.tag, 1, packet.sy),
                std::span<const uint8_t>(buffer.data(), packet.length)};
            rx.isoch_receive(at, view);
        }
    };
    for (uint64_t n = 1; n <= 100; ++n) {
        cycle(n);
    }
    const uint64_t before = test::allocations_so_far();
    for (uint64_t n = 101; n <= 20000; ++n) {
        cycle(n);
    }
    EXPECT_EQ(test::allocations_so_far() - before, 0u);
    EXPECT_TRUE(rx.placed());
    EXPECT_EQ(rx.lost_packets(), 2u);
    EXPECT_GT(rx.counters().data_packets, 10000u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LoopbackAllocation,
                         testing::Values(ShapeCase{pelm::vorl::CLOCK_44100, 8, false},
                                         ShapeCase{pelm::vorl::CLOCK_96000, 16, false},
                                         ShapeCase{pelm::vorl::CLOCK_192000, 8, true}));

} // namespace
} // namespace olbin::sim
