/*
 * Parks simulated threads in arrival order and makes them runnable again, with the list and the
 * threads' wait state guarded by the scheduler's mutex. A wait ends through wake_one, which sets
 * woken_, or through the deadline's scheduler entry, which leaves it false.
 */
#include "platform/kernel/WaitQueue.h"

#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/Scheduler.h"

#include <mutex>

namespace olbin::kernel {

WaitQueue::WaitQueue(Scheduler& scheduler) : scheduler_(scheduler) {}

WaitQueue::~WaitQueue() {
    std::lock_guard lock(scheduler_.mutex_);
    OLBIN_KERNEL_CHECK(waiting_.empty(), "WaitQueue destroyed while threads wait on it");
}

bool WaitQueue::wait(std::optional<Nanos> deadline) {
    SimThread* self = scheduler_.require_current_thread("WaitQueue::wait");
    std::unique_lock lock(scheduler_.mutex_);
    if (scheduler_.abort_check_locked(self))
        return false;
    // A deadline equal to the current time has already passed, so the call returns without
    // blocking.
    if (deadline && *deadline <= scheduler_.clock_.now())
        return false;
    waiting_.push_back(self);
    self->waiting_on_ = this;
    // Cleared for each wait, or a time-out could report the wake of an earlier one.
    self->woken_ = false;
    if (deadline) {
        Scheduler::Entry entry;
        entry.thread = self;
        entry.context = "timeout";
        Scheduler::Key key = scheduler_.insert_locked(deadline->count(), std::move(entry));
        self->wake_when_ns_ = key.when_ns;
        self->wake_seq_ = key.seq;
    }
    scheduler_.block_current_locked(lock, self);
    return self->woken_;
}

SimThread* WaitQueue::wake_one() {
    std::lock_guard lock(scheduler_.mutex_);
    if (waiting_.empty())
        return nullptr;
    SimThread* thread = waiting_.front();
    waiting_.pop_front();
    thread->waiting_on_ = nullptr;
    thread->woken_ = true;
    scheduler_.make_ready_locked(thread);
    return thread;
}

size_t WaitQueue::wake_all() {
    size_t woken = 0;
    // wake_one locks the mutex itself, so holding it here would deadlock.
    while (wake_one())
        ++woken;
    return woken;
}

size_t WaitQueue::waiters() const {
    std::lock_guard lock(scheduler_.mutex_);
    return waiting_.size();
}

} // namespace olbin::kernel
