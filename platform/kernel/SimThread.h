// A simulated thread: a real OS thread of which, per machine, at most one runs at a time. The
// scheduler hands it the turn; it gives the turn back whenever it blocks (a scheduling point)
// or finishes. Created with Scheduler::spawn; owned and joined by the scheduler.
#pragma once

#include "platform/kernel/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace olbin::kernel {

class Scheduler;
class WaitQueue;

class SimThread {
public:
    SimThread(const SimThread&) = delete;
    SimThread& operator=(const SimThread&) = delete;

    const std::string& name() const { return name_; }
    // Unique within its machine, in creation order, starting at 1.
    uint64_t id() const { return id_; }
    bool finished() const { return state_ == State::Finished; }

    // The simulated thread the caller runs on; null on the scheduler's own thread (inline
    // events) and on threads outside every machine.
    static SimThread* current();

private:
    friend class Scheduler;
    friend class WaitQueue;
    enum class State { Created, Ready, Running, Blocked, Finished };

    SimThread(Scheduler& scheduler, uint64_t id, std::string name, std::function<void()> body);
    void main();

    Scheduler& scheduler_;
    const uint64_t id_;
    const std::string name_;
    std::function<void()> body_;
    std::thread os_thread_;
    std::condition_variable turn_cv_;
    // Guarded by the scheduler's mutex.
    State state_ = State::Created;
    bool has_turn_ = false;
    // Shutdown aborts the thread: its first blocking call throws ThreadAbort, later ones (in
    // destructors while it unwinds) return at once, up to a bound.
    bool abort_ = false;
    bool abort_thrown_ = false;
    unsigned abort_returns_ = 0;
    // The one queue entry that will wake this thread (seq 0: none).
    int64_t wake_when_ns_ = 0;
    uint64_t wake_seq_ = 0;
    // The wait queue the thread is registered on, and whether a waker (not a time-out) ended
    // the last wait.
    WaitQueue* waiting_on_ = nullptr;
    bool woken_ = false;
};

} // namespace olbin::kernel
