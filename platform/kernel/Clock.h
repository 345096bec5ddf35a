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
    // Time follows the host's monotonic clock; waiting for a deadline waits for real. The
    // machine's own contexts (its simulated threads, inline events and loop) read the machine
    // time the scheduler has reached, which is the due time of what it runs: work it catches up
    // a little late reads the time it was due at, as in virtual mode (up to
    // Scheduler::kMostLag late; beyond, the machine slips). Other threads read the host's
    // clock, which is never behind it.
    Real,
};

class Clock {
public:
    explicit Clock(ClockMode mode);
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    ClockMode mode() const { return mode_; }

    // Current uptime (see ClockMode::Real for who reads what). Any thread. Never goes
    // backwards for any one reader.
    Nanos now() const;
    // Real mode: the host's monotonic clock as uptime; virtual mode: now().
    Nanos wall_now() const;
    // The time the scheduler has reached, whoever reads it (in virtual mode now()). Real mode:
    // behind the host's clock while the machine catches up. Any thread.
    Nanos machine_now() const { return Nanos(virtual_ns_.load(std::memory_order_acquire)); }

    // Moves the machine time forward to `uptime` (never backwards). Called only by the
    // scheduler.
    void advance_to(Nanos uptime);

private:
    ClockMode mode_;
    // The machine time: all of virtual time, and in real mode what the scheduler has reached.
    std::atomic<int64_t> virtual_ns_{0};
    std::chrono::steady_clock::time_point epoch_;
};

} // namespace olbin::kernel
