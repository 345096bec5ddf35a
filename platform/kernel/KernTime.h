// Uptime of the calling thread's machine, in absolute time units and nanoseconds. Absolute
// time is nanoseconds on this platform (time base 1:1); conversions are kept so the driver
// never depends on that. Callable from simulated threads and inline events (any thread with a
// current machine).
#pragma once

#include "platform/kernel/IOTypes.h"

// Scale factors for intervals given as (interval, scale): the number of nanoseconds per unit.
enum {
    kNanosecondScale = 1,
    kMicrosecondScale = 1000,
    kMillisecondScale = 1000 * 1000,
    kSecondScale = 1000 * 1000 * 1000,
    kTickScale = (kSecondScale / 100),
};

uint64_t mach_absolute_time();
void clock_get_uptime(uint64_t* result);
void absolutetime_to_nanoseconds(uint64_t abstime, uint64_t* result);
void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result);
// interval × scale nanoseconds, as absolute time (saturating).
void clock_interval_to_absolutetime_interval(uint32_t interval, uint32_t scale_factor,
                                             uint64_t* result);
// Now plus interval × scale nanoseconds, as an absolute-time deadline (saturating).
void clock_interval_to_deadline(uint32_t interval, uint32_t scale_factor, uint64_t* result);
void clock_absolutetime_interval_to_deadline(uint64_t abstime, uint64_t* result);
// Uptime split into seconds and nanoseconds / microseconds.
void clock_get_system_nanotime(clock_sec_t* secs, clock_nsec_t* nanosecs);
void clock_get_system_microtime(clock_sec_t* secs, clock_nsec_t* microsecs);
