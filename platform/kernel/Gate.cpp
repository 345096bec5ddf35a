/*
 * Implements the recursive gate with an owner, a depth and a queue of waiters. An uncontended lock
 * sets owner and depth directly; a contended one goes through acquire_blocking, and unlock or
 * wait_releasing passes ownership on by storing the thread that wake_one returns. The fields have
 * no lock of their own and are changed on simulated threads.
 */
#include "platform/kernel/Gate.h"

#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/Scheduler.h"
#include "platform/kernel/SimThread.h"

namespace olbin::kernel {

namespace {

SimThread* gate_caller(const char* operation) {
    OLBIN_KERNEL_CHECK(!Scheduler::in_inline_event(), operation);
    SimThread* self = SimThread::current();
    OLBIN_KERNEL_CHECK(self != nullptr, "a gate is taken on simulated threads only");
    return self;
}

} // namespace

Gate::Gate(Scheduler& scheduler) : waiters_(scheduler) {}

bool Gate::held_by_current() const {
    return owner_ != nullptr && owner_ == SimThread::current();
}

void Gate::lock() {
    SimThread* self = gate_caller("an inline event must never take a gate");
    if (owner_ == self) {
        ++depth_;
        return;
    }
    if (owner_ == nullptr) {
        owner_ = self;
        depth_ = 1;
        return;
    }
    acquire_blocking(self, 1);
}

bool Gate::try_lock() {
    SimThread* self = gate_caller("an inline event must never take a gate");
    if (owner_ == self) {
        ++depth_;
        return true;
    }
    if (owner_ != nullptr)
        return false;
    owner_ = self;
    depth_ = 1;
    return true;
}

void Gate::acquire_blocking(SimThread* self, unsigned depth) {
    // unlock() hands the gate straight to the longest waiter, so a woken thread finds itself
    // the owner; anyone arriving meanwhile queues behind.
    while (owner_ != self) {
        // The gate can be found free here, for example when wait_releasing comes back after its
        // holder has left; then nobody hands it over and the thread takes it itself.
        if (owner_ == nullptr) {
            owner_ = self;
            break;
        }
        waiters_.wait();
        if (owner_ != self && Scheduler::aborting())
            return; // unwinding at shutdown: carry on without the gate
    }
    depth_ = depth;
}

void Gate::unlock() {
    SimThread* self = SimThread::current();
    if (owner_ != self) {
        // acquire_blocking may have returned without the gate during shutdown, so the matching
        // unlock has to pass quietly.
        if (Scheduler::aborting())
            return;
        kernel_fatal("Gate::unlock by a thread that does not hold the gate", __FILE__, __LINE__);
    }
    OLBIN_KERNEL_CHECK(depth_ > 0, "Gate::unlock of a gate not taken");
    if (--depth_ > 0)
        return;
    // The depth is 0 now, and the new owner sets its own in acquire_blocking. Naming the owner
    // before it runs makes a newcomer's lock() queue; a null result leaves the gate free.
    owner_ = waiters_.wake_one();
}

bool Gate::wait_releasing(WaitQueue& queue, std::optional<Nanos> deadline) {
    SimThread* self = gate_caller("an inline event must never wait on a gate");
    OLBIN_KERNEL_CHECK(owner_ == self, "a gate sleep without holding the gate");
    // A thread that took the gate three times releases it in one go here and gets depth 3 back
    // from acquire_blocking.
    unsigned saved = depth_;
    depth_ = 0;
    owner_ = waiters_.wake_one();
    bool woken = queue.wait(deadline);
    // The deadline bounds only the wait on the queue. Taking the gate back may block for longer
    // and does not change the result.
    acquire_blocking(self, saved);
    return woken;
}

} // namespace olbin::kernel
