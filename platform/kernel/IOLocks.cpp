/*
 * Implements the sleeping lock on a Gate and lets its holder sleep on events. A sleeper finds or
 * creates the wait queue for its event, gives up the gate while waiting and holds it again on
 * return; a wakeup looks up the same queue by event address. The event map belongs to the lock,
 * and queues without waiters are removed by the threads that leave them.
 */
#include "platform/kernel/IOLocks.h"

#include "platform/kernel/Gate.h"
#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/SimThread.h"

#include <map>
#include <memory>

// A sleeping lock is a gate that may not be taken twice by its owner, plus the wait queues
// of the events its holders sleep on.
struct IOLock {
    explicit IOLock(olbin::kernel::Scheduler& scheduler) : gate(scheduler) {}
    olbin::kernel::Gate gate;
    // Keyed by address alone; the event pointer is never dereferenced.
    std::map<void*, std::unique_ptr<olbin::kernel::WaitQueue>> events;
};

namespace {

olbin::kernel::Scheduler* current_scheduler() {
    olbin::kernel::Machine* machine = olbin::kernel::Machine::current();
    return machine ? &machine->scheduler() : nullptr;
}

// Without a deadline the wait has no time limit.
int sleep_on(IOLock* lock, void* event, std::optional<olbin::kernel::Nanos> deadline) {
    OLBIN_KERNEL_CHECK(lock && lock->gate.held_by_current(), "IOLockSleep without the lock");
    auto& queue = lock->events[event];
    if (!queue)
        queue = std::make_unique<olbin::kernel::WaitQueue>(lock->gate.scheduler());
    bool woken = lock->gate.wait_releasing(*queue, deadline);
    // Looked up again because the gate was free during the wait: another sleeper may have erased
    // this queue, leaving `queue` dangling.
    auto it = lock->events.find(event);
    if (it != lock->events.end() && it->second->waiters() == 0)
        lock->events.erase(it);
    return woken ? THREAD_AWAKENED : THREAD_TIMED_OUT;
}

} // namespace

IOLock* IOLockAlloc() {
    olbin::kernel::Scheduler* scheduler = current_scheduler();
    return scheduler ? new IOLock(*scheduler) : nullptr;
}

void IOLockFree(IOLock* lock) {
    if (!lock)
        return;
    OLBIN_KERNEL_CHECK(lock->gate.owner() == nullptr, "IOLockFree of a held lock");
    delete lock;
}

void IOLockLock(IOLock* lock) {
    OLBIN_KERNEL_CHECK(!lock->gate.held_by_current(), "IOLockLock: the lock is held already");
    lock->gate.lock();
}

void IOLockUnlock(IOLock* lock) {
    lock->gate.unlock();
}

int IOLockSleep(IOLock* lock, void* event, UInt32) {
    return sleep_on(lock, event, std::nullopt);
}

// A wakeup with nobody waiting is not remembered; a thread that sleeps afterwards needs another
// one.
void IOLockWakeup(IOLock* lock, void* event, bool oneThread) {
    auto it = lock->events.find(event);
    if (it == lock->events.end())
        return;
    if (oneThread)
        it->second->wake_one();
    else
        it->second->wake_all();
}
