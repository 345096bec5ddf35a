// The common run of the per-packet allocation checks: one transmitter's packets, cycle by
// cycle, handed to the parts under test, at each shape of stream the checks cover.
#pragma once

#include "AllocationCounter.h"
#include "platform/firewire/CycleTimer.h"
#include "platform/firewire/IsochPacket.h"
#include "shared/vorl_enums.h"
#include "sim/device/SimTransmitter.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace olbin::sim::test {

struct StreamShape {
    uint32_t rate_index;
    uint32_t audio;
    bool dual_wire;
};

inline constexpr StreamShape kAllocationShapes[] = {
    {pelm::vorl::CLOCK_44100, 8, false},
    {pelm::vorl::CLOCK_96000, 16, false},
    {pelm::vorl::CLOCK_192000, 8, true},
};

using PacketTaker =
    std::function<void(const firewire::IsochCycle&, const firewire::IsochPacketView&)>;

// The allocations made while `tx`'s packets of cycles 101 to 20000 go to `take`, after 100
// cycles of warm-up (a capture file's buffer, for one, is made at its first write).
inline uint64_t allocations_while_streaming(SimTransmitter& tx, const PacketTaker& take) {
    std::vector<uint8_t> buffer(firewire::kMaxIsochPayloadBytes);
    const auto cycle = [&](uint64_t n) {
        const firewire::IsochCycle at{n, firewire::CycleTimer::register_value(n), n * 125000};
        firewire::IsochPacketBuffer packet{buffer, 0, 0, 0};
        if (tx.isoch_transmit(at, 1, packet)) {
            const firewire::IsochPacketView view{
                firewire::isoch_header(packet.length, packet.tag, 1, packet.sy),
                std::span<const uint8_t>(buffer.data(), packet.length)};
            take(at, view);
        }
    };
    for (uint64_t n = 1; n <= 100; ++n) {
        cycle(n);
    }
    const uint64_t before = allocations_so_far();
    for (uint64_t n = 101; n <= 20000; ++n) {
        cycle(n);
    }
    return allocations_so_far() - before;
}

} // namespace olbin::sim::test
