// A queue of simulated threads waiting for something, woken first-in first-out. The building
// block of every blocking primitive. Waiting is a scheduling point; waking is not (the woken
// thread becomes runnable at the current time and runs when the waker gives up the turn).
//
// Because only one simulated thread or inline event of a machine runs at a time, a thread that
// checks a condition and then waits cannot miss a wake-up in between.
#pragma once

#include "platform/kernel/Clock.h"

#include <cstddef>
#include <deque>
#include <optional>

namespace olbin::kernel {

class Scheduler;
class SimThread;

class WaitQueue {
public:
    explicit WaitQueue(Scheduler& scheduler);
    // Threads still waiting are a programmer error (their queue disappears under them).
    ~WaitQueue();
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Blocks the calling simulated thread until woken (true) or until the uptime `deadline`
    // passes (false). Simulated threads only.
    bool wait(std::optional<Nanos> deadline = std::nullopt);

    // Wake the longest waiter; returns it, or null when nobody waits. Simulated threads and
    // inline events of this machine.
    SimThread* wake_one();
    // Wakes every waiter; returns how many.
    size_t wake_all();

    size_t waiters() const;
    Scheduler& scheduler() const { return scheduler_; }

private:
    friend class Scheduler;
    Scheduler& scheduler_;
    std::deque<SimThread*> waiting_; // guarded by the scheduler's mutex
};

} // namespace olbin::kernel
