// The isochronous resource manager of one bus: the 64 channels and the bandwidth of a cycle.
//
// Bandwidth is counted in allocation units, the time of one quadlet at S1600 (about 20.3 ns);
// a cycle offers 4915 of them to isochronous traffic (the 100 us that the asynchronous phase
// leaves over). A byte costs 4 units at S100, 2 at S200, 1 at S400 and half a unit at S800; a
// request is converted once, rounded up, and the same units are given back on release.
//
// Allocations are records of the bus, not of the clients: a client that allocates must release
// exactly what it got. Nothing here blocks or schedules; it runs in whatever context the
// channel that owns the allocation runs (the work loop in practice). Not thread-safe by itself:
// the machine runs one simulated context at a time.
#pragma once

#include "platform/kernel/IOReturn.h"

#include <cstdint>

namespace olbin::firewire {

inline constexpr uint32_t kIsochChannelCount = 64;
inline constexpr uint32_t kIsochBandwidthUnitsPerCycle = 4915;

class IsochResourceManager {
public:
    // Units a stream of `bytes` per cycle costs at `speed_code` (0 S100, 1 S200, 2 S400,
    // 3 S800). A speed code above 3 is refused with 0xFFFFFFFF, more than any cycle holds.
    static uint32_t bandwidth_units(uint32_t bytes, uint32_t speed_code);

    // Takes `channel` (0..63). kIOReturnBadArgument for a channel above 63,
    // kIOReturnNoResources when it is taken.
    IOReturn allocate_channel(uint32_t channel);
    // Takes the lowest free channel whose bit is set in `allowed` (bit n = channel n) and
    // stores it in `channel`; kIOReturnNoResources when none is free.
    IOReturn allocate_any_channel(uint64_t allowed, uint32_t& channel);
    // Gives `channel` back; kIOReturnBadArgument when it is not allocated.
    IOReturn release_channel(uint32_t channel);

    // Takes `units` of the cycle; kIOReturnNoSpace when fewer are left (nothing is taken).
    IOReturn allocate_bandwidth(uint32_t units);
    // Gives `units` back; kIOReturnBadArgument when more than allocated would be released.
    IOReturn release_bandwidth(uint32_t units);

    uint64_t allocated_channels() const { return allocated_channels_; }
    bool channel_allocated(uint32_t channel) const;
    uint32_t bandwidth_available() const { return kIsochBandwidthUnitsPerCycle - units_used_; }

private:
    uint64_t allocated_channels_ = 0;
    uint32_t units_used_ = 0;
};

} // namespace olbin::firewire
