/*
 * Converts between uptime and bus cycles by integer arithmetic alone, and packs a cycle count into
 * the register and packet formats.
 */
#include "platform/firewire/CycleTimer.h"

#include <cassert>

namespace olbin::firewire {

uint64_t CycleTimer::cycle_start_ns(uint64_t cycle) const {
    assert(cycle >= initial_cycle_);
    return (cycle - initial_cycle_) * kCycleNanoseconds;
}

uint32_t CycleTimer::value_at(uint64_t uptime_ns) const {
    // 3072 ticks per 125000 ns; the offset is truncated to the tick that has begun.
    const uint64_t within = uptime_ns % kCycleNanoseconds;
    // Multiplying first keeps the fraction: 100 ns into a cycle gives 307200 / 125000, so tick 2.
    // The last nanosecond, 124999, still gives 3071.
    const auto offset = static_cast<uint32_t>(within * kTicksPerCycle / kCycleNanoseconds);
    return register_value(cycle_at(uptime_ns), offset);
}

uint32_t CycleTimer::register_value(uint64_t cycle, uint32_t offset) {
    assert(offset < kTicksPerCycle);
    const uint64_t in_wrap = cycle % kCyclesPerRegisterWrap;
    const auto seconds = static_cast<uint32_t>(in_wrap / kCyclesPerSecond);
    const auto cycle_in_second = static_cast<uint32_t>(in_wrap % kCyclesPerSecond);
    return seconds << 25 | cycle_in_second << 12 | offset;
}

uint16_t CycleTimer::cycle_time16(uint64_t cycle) {
    // Cycle 72003 is second 9, cycle 3; 9 & 7 leaves 1, so the result is 1 << 13 | 3 = 8195.
    const auto seconds = static_cast<uint32_t>((cycle / kCyclesPerSecond) & 7);
    const auto cycle_in_second = static_cast<uint32_t>(cycle % kCyclesPerSecond);
    return static_cast<uint16_t>(seconds << 13 | cycle_in_second);
}

} // namespace olbin::firewire
