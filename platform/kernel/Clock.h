// The one clock of a simulated computer. Everything timed on the kernel side reads it: timers,
// IOSleep, command time-outs, service waits, the FireWire cycle timer, device behaviour.
#pragma once

#include <atomic>
#include <chrono>

namespace olbin::kernel {

// Uptime and durations in nanoseconds. Uptime 0 is the moment the machine was created.
using Nanos = std::chrono::nanoseconds;

enum class ClockMode {
    // Time moves only when the scheduler moves it: when nothing is runnable it jumps to the
    // next deadline. Deterministic; a 25 s wait costs no real time.
    Virtual,
    // Time follows the host's monotonic clock; waiting for a deadline waits for real.
    Real,
};

class Clock {
public:
    explicit Clock(ClockMode mode);
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    ClockMode mode() const { return mode_; }

    // Current uptime. Any thread. Never goes backwards.
    Nanos now() const;

    // Virtual mode: moves the clock forward to `uptime` (never backwards). Real mode: no effect.
    // Called only by the scheduler.
    void advance_to(Nanos uptime);

private:
    ClockMode mode_;
    std::atomic<int64_t> virtual_ns_{0};
    std::chrono::steady_clock::time_point epoch_;
};

} // namespace olbin::kernel
