#include "platform/kernel/Clock.h"

namespace olbin::kernel {

Clock::Clock(ClockMode mode) : mode_(mode), epoch_(std::chrono::steady_clock::now()) {}

Nanos Clock::now() const {
    if (mode_ == ClockMode::Virtual)
        return Nanos(virtual_ns_.load(std::memory_order_acquire));
    // Real mode: steady_clock is monotonic, so uptime never goes backwards.
    return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - epoch_);
}

void Clock::advance_to(Nanos uptime) {
    if (mode_ != ClockMode::Virtual)
        return;
    int64_t target = uptime.count();
    int64_t current = virtual_ns_.load(std::memory_order_relaxed);
    while (current < target &&
           !virtual_ns_.compare_exchange_weak(current, target, std::memory_order_release)) {
    }
}

} // namespace olbin::kernel
