// A recursive lock owned by one simulated thread: the work loop's gate behind IOCommandGate and
// IOWorkLoop::runAction. The owner may take it again; other threads block (a scheduling point)
// and get it in the order they asked, handed over directly on release so nobody barges in. A
// thread that sleeps (IOSleep) keeps it. Inline events never take it.
#pragma once

#include "platform/kernel/Clock.h"
#include "platform/kernel/WaitQueue.h"

#include <optional>

namespace olbin::kernel {

class Scheduler;
class SimThread;

class Gate {
public:
    explicit Gate(Scheduler& scheduler);
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Simulated threads only.
    void lock();
    bool try_lock();
    // The owner only; the last unlock hands the gate to the longest waiter.
    void unlock();

    // Releases the gate completely, waits on `queue` until woken or until `deadline`, then
    // takes the gate back at the same depth. True when woken. The owner only.
    bool wait_releasing(WaitQueue& queue, std::optional<Nanos> deadline);

    bool held_by_current() const;
    SimThread* owner() const { return owner_; }
    unsigned depth() const { return depth_; }
    size_t waiters() const { return waiters_.waiters(); }
    Scheduler& scheduler() const { return waiters_.scheduler(); }

private:
    void acquire_blocking(SimThread* self, unsigned depth);

    WaitQueue waiters_;
    SimThread* owner_ = nullptr;
    unsigned depth_ = 0;
};

} // namespace olbin::kernel
