/*
 * Answers time reads from two sources: an atomic machine time, pushed forward through advance_to,
 * and the host's steady clock measured from construction.
 */
#include "platform/kernel/Clock.h"

#include "platform/kernel/Machine.h"
#include "platform/kernel/detail/ThreadContext.h"

namespace olbin::kernel {

Clock::Clock(ClockMode mode) : mode_(mode), epoch_(std::chrono::steady_clock::now()) {}

Nanos Clock::now() const {
    if (mode_ == ClockMode::Virtual)
        return Nanos(virtual_ns_.load(std::memory_order_acquire));
    // A thread whose context belongs to this clock's machine gets machine time; a thread of
    // another machine, or of none, gets host time.
    const Machine* machine = detail::thread_context().machine;
    if (machine != nullptr && &const_cast<Machine*>(machine)->clock() == this)
        return machine_now();
    return wall_now();
}

Nanos Clock::wall_now() const {
    if (mode_ == ClockMode::Virtual)
        return now();
    // steady_clock is monotonic, so uptime never goes backwards.
    return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - epoch_);
}

void Clock::advance_to(Nanos uptime) {
    int64_t target = uptime.count();
    int64_t current = virtual_ns_.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop stops once the target is reached or passed:
    // moving to 50 when the time is 80 changes nothing.
    while (current < target &&
           !virtual_ns_.compare_exchange_weak(current, target, std::memory_order_release)) {
    }
}

} // namespace olbin::kernel
