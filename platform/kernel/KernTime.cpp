/*
 * Derives uptime and deadlines from the current machine's clock. Readings go through uptime_ns,
 * whose value serves both as nanoseconds and as absolute time, so the two conversions are plain
 * copies. Deadlines add a span to a fresh reading and stop at the largest 64-bit value instead of
 * wrapping.
 */
#include "platform/kernel/KernTime.h"

#include "platform/kernel/Machine.h"

#include <limits>

namespace {

uint64_t uptime_ns() {
    olbin::kernel::Machine& machine = olbin::kernel::Machine::require_current("uptime");
    return static_cast<uint64_t>(machine.now().count());
}

// Compares b with the room left above a, since a wrapped sum would turn a far deadline into one
// long past. With a five below the maximum, b = 5 gives the maximum exactly and b = 6 is clamped
// to it.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

} // namespace

uint64_t mach_absolute_time() {
    return uptime_ns();
}

void clock_get_uptime(uint64_t* result) {
    *result = uptime_ns();
}

void absolutetime_to_nanoseconds(uint64_t abstime, uint64_t* result) {
    *result = abstime;
}

void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result) {
    *result = nanoseconds;
}

void clock_interval_to_absolutetime_interval(uint32_t interval, uint32_t scale_factor,
                                             uint64_t* result) {
    // Both factors are 32-bit, so the product fits in 64 bits.
    *result = static_cast<uint64_t>(interval) * scale_factor;
}

void clock_interval_to_deadline(uint32_t interval, uint32_t scale_factor, uint64_t* result) {
    uint64_t span;
    clock_interval_to_absolutetime_interval(interval, scale_factor, &span);
    *result = saturating_add(uptime_ns(), span);
}

void clock_absolutetime_interval_to_deadline(uint64_t abstime, uint64_t* result) {
    *result = saturating_add(uptime_ns(), abstime);
}

void clock_get_system_nanotime(clock_sec_t* secs, clock_nsec_t* nanosecs) {
    uint64_t now = uptime_ns();
    *secs = static_cast<clock_sec_t>(now / 1000000000u);
    *nanosecs = static_cast<clock_nsec_t>(now % 1000000000u);
}

void clock_get_system_microtime(clock_sec_t* secs, clock_nsec_t* microsecs) {
    // Both parts come from one reading, so they cannot straddle a second; 1234567891 ns gives 1 s
    // and 234567 µs, rounded down.
    uint64_t now = uptime_ns();
    *secs = static_cast<clock_sec_t>(now / 1000000000u);
    *microsecs = static_cast<clock_nsec_t>((now % 1000000000u) / 1000u);
}
