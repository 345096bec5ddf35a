// The loopback's per-packet work allocates nothing: a transmitter whose source is the loopback,
// its packets checked by a receiver placed on the device's clock, losing some of them, whose
// sink is that loopback again, at every shape of stream. Counted with this test program's own
// operator new.
#include "sim/audio/SimLoopback.h"
#include "sim/device/SimReceiver.h"
#include "tests/sim/device/AllocationRun.h"

#include <gtest/gtest.h>

namespace olbin::sim {
namespace {

class LoopbackAllocation : public testing::TestWithParam<test::StreamShape> {};

TEST_P(LoopbackAllocation, NoPacketAllocates) {
    const test::StreamShape c = GetParam();
    const SimStreamFormat format = SimStreamFormat::of(c.rate_index, c.audio, 1, c.dual_wire);
    SimSampleClock clock({50, 100, 1});
    clock.start(format.rate_hz, 0);
    SimTransmitter tx(clock, 9216, {}, SimRandom(3));
    tx.configure(format, 0xFFC0, true);
    SimReceiver rx(SimReceiveChecks{}, &clock);
    rx.configure(format);
    rx.set_losses({SimPacketDrop{1000000, 2}});
    const uint32_t channels[] = {c.audio};
    SimLoopback loopback(channels, 1, 37);
    loopback.set_layout(channels, channels);
    rx.set_sink(&loopback.sink(0));
    tx.set_source(&loopback.source(0));
    const uint64_t allocations = test::allocations_while_streaming(
        tx, [&](const firewire::IsochCycle& at, const firewire::IsochPacketView& view) {
            rx.isoch_receive(at, view);
        });
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(rx.placed());
    EXPECT_EQ(rx.lost_packets(), 2u);
    EXPECT_GT(rx.counters().data_packets, 10000u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LoopbackAllocation, testing::ValuesIn(test::kAllocationShapes));

} // namespace
} // namespace olbin::sim
