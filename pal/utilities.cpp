/*
 * Routes the model's time and sleep calls through one replaceable clock and swaps quadlet bytes.
 */
#include "pal/utilities.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace pelm::vorl {

namespace {

class steady_clock_source final : public clock_source {
public:
    uint64_t now_us() override {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    }
    void sleep_us(uint64_t us) override {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
};

steady_clock_source s_steady_clock;
std::atomic<clock_source*> s_installed{nullptr};

clock_source& current() {
    // The acquire pairs with the exchange in set_clock_source, so a newly installed clock is seen
    // fully constructed.
    clock_source* installed = s_installed.load(std::memory_order_acquire);
    return installed ? *installed : s_steady_clock;
}

} // namespace

clock_source* set_clock_source(clock_source* source) {
    return s_installed.exchange(source, std::memory_order_acq_rel);
}

// Take intervals as uint32_t differences, which stay right across one wrap.
uint32_t time_ms() { return uint32_t(current().now_us() / 1000); }

uint64_t time_us() { return current().now_us(); }

void sleep_ms(int n) {
    if (n <= 0)
        return;
    // The product wraps above 4,294,967 ms: 5,000,000 ms gives 705,032,704 us, about 705 seconds.
    current().sleep_us(uint32_t(n) * 1000u);
}

// Swapping twice restores the original, so the same call serves reads and writes.
void swap_quadlets(uint32_t* quadlets, int n) {
    for (int i = 0; i < n; ++i)
        quadlets[i] = __builtin_bswap32(quadlets[i]);
}

void swap_copy_quadlets(uint32_t* dst, const uint32_t* src, int n) {
    for (int i = 0; i < n; ++i)
        dst[i] = __builtin_bswap32(src[i]);
}

} // namespace pelm::vorl
