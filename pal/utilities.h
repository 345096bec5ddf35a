// Small platform utilities of the model: its clock, its sleep and the byte swap of register
// quadlets (device registers are big-endian; every register read and write passes through
// swap_quadlets or swap_copy_quadlets).
//
// The clock and the sleep go through one seam, pelm::vorl::clock_source, so that tests run the
// flash-loader and EAP waits in virtual time: install a clock of your own with set_clock_source.
// The default follows the machine's monotonic clock.
//
// Thread use: any thread. set_clock_source only while no model operation runs.
#pragma once

#include <cstdint>

namespace pelm::vorl {

class clock_source {
public:
    virtual ~clock_source() = default;
    // Microseconds since an arbitrary start (the system's start-up for the default clock).
    virtual uint64_t now_us() = 0;
    virtual void sleep_us(uint64_t us) = 0;
};

// Installs `source` (null: the default clock) and answers the one it replaced (null when that
// was the default). The caller keeps ownership.
clock_source* set_clock_source(clock_source* source);

// Milliseconds since start-up: time_us / 1000 truncated to 32 bits (wraps after about 49.7 days).
uint32_t time_ms();
uint64_t time_us();
// Sleeps n milliseconds (n * 1000 microseconds, computed in 32 bits); n <= 0 does not sleep.
void sleep_ms(int n);

// Reverses the byte order of n quadlets in place (n <= 0: nothing).
void swap_quadlets(uint32_t* quadlets, int n);
// The same while copying from src to dst.
void swap_copy_quadlets(uint32_t* dst, const uint32_t* src, int n);

} // namespace pelm::vorl
