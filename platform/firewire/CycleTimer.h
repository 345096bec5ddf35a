// The bus cycle timer, read from the machine clock: one clock for uptime and bus time.
//
// The cycle timer counts 24.576 MHz ticks in the register layout of IEEE 1394: bits 25..31
// seconds (wrapping at 128), bits 12..24 the cycle in the second (0..7999), bits 0..11 the tick
// offset in the cycle (0..3071). A cycle lasts exactly 125 us of uptime, so cycle n of the bus
// starts at a whole number of nanoseconds and no drift accumulates between the two clocks.
//
// A bus may start its cycle count ahead of uptime (`initial_cycle`), so that tests reach the
// 8 s and 128 s wraps without simulating the time before them. Stateless apart from that
// constant: any context may call it.
#pragma once

#include "shared/bus_timing.h"

#include <cstdint>

namespace olbin::firewire {

using ieee1394::kCycleNanoseconds;
using ieee1394::kCyclesPerSecond;
using ieee1394::kTicksPerCycle;
// The register's seconds field has 7 bits.
inline constexpr uint32_t kCycleTimerSeconds = 128;
inline constexpr uint64_t kCyclesPerRegisterWrap = uint64_t{kCycleTimerSeconds} * kCyclesPerSecond;

class CycleTimer {
public:
    // `initial_cycle`: the bus cycle count at uptime 0 (any value; only its position within
    // the register's 128 s matters for the register value).
    explicit CycleTimer(uint64_t initial_cycle = 0) : initial_cycle_(initial_cycle) {}

    // The cycle count (never wrapping) in which `uptime_ns` lies.
    uint64_t cycle_at(uint64_t uptime_ns) const {
        return initial_cycle_ + uptime_ns / kCycleNanoseconds;
    }

    // Uptime in ns at which bus cycle `cycle` starts; `cycle` must not precede the first cycle.
    uint64_t cycle_start_ns(uint64_t cycle) const;

    // The cycle-timer register value at `uptime_ns`.
    uint32_t value_at(uint64_t uptime_ns) const;

    uint64_t initial_cycle() const { return initial_cycle_; }

    // The register value at tick `offset` (0..3071) of cycle count `cycle`.
    static uint32_t register_value(uint64_t cycle, uint32_t offset = 0);

    // The 16-bit cycle time of a received packet: low 3 bits of the seconds in bits 13..15, the
    // cycle in the second in bits 0..12.
    static uint16_t cycle_time16(uint64_t cycle);

private:
    uint64_t initial_cycle_;
};

} // namespace olbin::firewire
