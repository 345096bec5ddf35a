/*
 * Runs timers and event sources on one simulated thread, under a gate that other threads can also
 * take. A signal sets work_pending and wakes the thread, which locks the gate and repeats
 * dispatchOnce until no source has more. Object and thread share WorkLoopState, so either may end
 * first: free sets quit, and the thread leaves when it next tests it. Threads in sleepGate wait on
 * a queue chosen by event address and give up the gate meanwhile.
 */
#include "platform/kernel/IOWorkLoop.h"

#include "platform/kernel/Gate.h"
#include "platform/kernel/IOEventSource.h"
#include "platform/kernel/IOLocks.h"
#include "platform/kernel/IOTimerEventSource.h"
#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/SimThread.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace olbin::kernel {

// What the work loop's thread shares with the IOWorkLoop object. The thread keeps it alive,
// so the object may go while the thread is parked; `loop` is cleared when it does.
struct WorkLoopState {
    explicit WorkLoopState(Scheduler& scheduler)
        : gate(scheduler), work(scheduler), dispatch_done(scheduler) {}

    Gate gate;
    WaitQueue work;
    WaitQueue dispatch_done;
    IOWorkLoop* loop = nullptr;
    SimThread* thread = nullptr;
    // Remembers a signal that comes while the thread is not waiting, which the wake alone would
    // lose.
    bool work_pending = false;
    // Stays true while an action sleeps with the gate released, so free cannot judge by the gate
    // whether the object is in use.
    bool dispatching = false;
    bool quit = false;
    // free() ran on the loop's own thread: the thread deletes the object when its dispatch
    // is over.
    bool delete_when_idle = false;
    // Timer firings that are due, in deadline order, then arming order.
    std::set<std::tuple<uint64_t, uint64_t, IOTimerEventSource*>> due_timers;
    // Keyed by event address. A queue is made on the first sleep and erased once nobody waits on
    // it.
    std::map<void*, std::unique_ptr<WaitQueue>> sleepers;
};

} // namespace olbin::kernel

using olbin::kernel::Machine;
using olbin::kernel::WorkLoopState;

OSDefineMetaClassAndStructors(IOWorkLoop, OSObject)

    IOWorkLoop* IOWorkLoop::workLoop() {
    if (!Machine::current())
        return nullptr;
    auto* loop = new IOWorkLoop;
    if (!loop->init()) {
        loop->release();
        return nullptr;
    }
    return loop;
}

bool IOWorkLoop::init() {
    // A second init is refused, as it would start a second thread.
    if (!OSObject::init() || state_)
        return false;
    Machine* machine = Machine::current();
    if (!machine)
        return false;
    state_ = std::make_shared<WorkLoopState>(machine->scheduler());
    state_->loop = this;
    std::shared_ptr<WorkLoopState> state = state_;
    // The closure holds the state but no reference to the loop; with one, the count could not
    // reach zero while the thread lives.
    state_->thread = machine->spawn("workloop", [this, state] { threadMain(state); });
    return true;
}

// Tests quit through the shared state after each wait, because the loop object may be gone by
// then. Its members are touched only while quit is unset or delete_when_idle leaves the deletion
// to this thread.
void IOWorkLoop::threadMain(const std::shared_ptr<WorkLoopState>& state) {
    for (;;) {
        if (state->quit)
            return;
        if (!state->work_pending) {
            state->work.wait();
            if (olbin::kernel::Scheduler::aborting())
                return;
            continue;
        }
        // Cleared before the dispatch, so a signal that arrives during it leads to another round.
        state->work_pending = false;
        state->gate.lock();
        if (state->quit) {
            // The object went while this thread waited for the gate.
            state->gate.unlock();
            return;
        }
        state->dispatching = true;
        // Sources may signal again while they work; the loop runs until none has more.
        while (!state->quit && dispatchOnce()) {
        }
        state->dispatching = false;
        state->gate.unlock();
        // free may be waiting for the dispatch to end.
        state->dispatch_done.wake_all();
        if (state->delete_when_idle) {
            // Completes the free that began inside the dispatch; nothing may touch the object
            // afterwards.
            OSObject::free();
            return;
        }
    }
}

// Runs the due timers first, then offers each source one turn. True asks for another pass, because
// a source has more to do or a timer fell due meanwhile.
bool IOWorkLoop::dispatchOnce() {
    bool more = false;
    while (!state_->due_timers.empty() && !state_->quit) {
        auto first = state_->due_timers.begin();
        IOTimerEventSource* timer = std::get<2>(*first);
        // Removed before firing, so the action can arm the timer and have it queued again.
        state_->due_timers.erase(first);
        // The action may drop the last other reference to its timer.
        timer->retain();
        timer->fire();
        timer->release();
    }
    // A copy with references, since a source's work may add, remove or release sources.
    std::vector<IOEventSource*> sources = sources_;
    for (IOEventSource* source : sources)
        source->retain();
    for (IOEventSource* source : sources) {
        // Tested at each source's turn: the work of an earlier one may have removed or disabled
        // it, or freed the loop.
        if (!state_->quit && source->getWorkLoop() == this && source->isEnabled() &&
            source->checkForWork())
            more = true;
        source->release();
    }
    return more || !state_->due_timers.empty();
}

IOReturn IOWorkLoop::addEventSource(IOEventSource* newEvent) {
    if (!newEvent)
        return kIOReturnBadArgument;
    // Adding a source twice succeeds without a second entry or reference.
    if (newEvent->getWorkLoop() == this)
        return kIOReturnSuccess;
    if (newEvent->getWorkLoop())
        return kIOReturnExclusiveAccess;
    newEvent->retain();
    sources_.push_back(newEvent);
    newEvent->setWorkLoop(this);
    return kIOReturnSuccess;
}

IOReturn IOWorkLoop::removeEventSource(IOEventSource* toRemove) {
    auto it = std::find(sources_.begin(), sources_.end(), toRemove);
    if (!toRemove || it == sources_.end())
        return kIOReturnBadArgument;
    sources_.erase(it);
    // The source is still retained here, so a timer can cancel its arming before the release.
    toRemove->setWorkLoop(nullptr);
    toRemove->release();
    return kIOReturnSuccess;
}

IOReturn IOWorkLoop::runAction(Action action, OSObject* target, void* arg0, void* arg1, void* arg2,
                               void* arg3) {
    if (!action)
        return kIOReturnBadArgument;
    closeGate();
    // Opened again however the action ends (shutdown unwinds blocked threads).
    struct Open {
        IOWorkLoop* loop;
        ~Open() { loop->openGate(); }
    } open{this};
    return action(target, arg0, arg1, arg2, arg3);
}

bool IOWorkLoop::onThread() const {
    return state_ && olbin::kernel::SimThread::current() == state_->thread;
}

bool IOWorkLoop::inGate() const {
    return state_ && state_->gate.held_by_current();
}

void IOWorkLoop::closeGate() {
    state_->gate.lock();
}

void IOWorkLoop::openGate() {
    state_->gate.unlock();
}

bool IOWorkLoop::tryCloseGate() {
    return state_->gate.try_lock();
}

olbin::kernel::WaitQueue& IOWorkLoop::sleepQueue(void* event) {
    auto& queue = state_->sleepers[event];
    if (!queue)
        queue = std::make_unique<olbin::kernel::WaitQueue>(state_->gate.scheduler());
    return *queue;
}

int IOWorkLoop::sleepGate(void* event, UInt32 interuptibleType) {
    return sleepGate(event, UINT64_MAX, interuptibleType);
}

int IOWorkLoop::sleepGate(void* event, AbsoluteTime deadline, UInt32) {
    OLBIN_KERNEL_CHECK(inGate(), "IOWorkLoop::sleepGate without the gate");
    std::optional<olbin::kernel::Nanos> until;
    // UINT64_MAX means no deadline; other values are clamped to the signed range of Nanos.
    if (deadline != UINT64_MAX)
        until = olbin::kernel::Nanos(static_cast<int64_t>(std::min<uint64_t>(deadline, INT64_MAX)));
    // Keeps the gate and queues alive if the loop is freed during the sleep, which is why the code
    // after the wait uses the copy.
    std::shared_ptr<WorkLoopState> state = state_;
    bool woken = state->gate.wait_releasing(sleepQueue(event), until);
    // Looked up again because the map may have changed during the sleep: another sleeper on the
    // same event may have erased the queue already.
    auto it = state->sleepers.find(event);
    if (it != state->sleepers.end() && it->second->waiters() == 0)
        state->sleepers.erase(it);
    return woken ? THREAD_AWAKENED : THREAD_TIMED_OUT;
}

// A wakeup with nobody asleep on the event is not remembered.
void IOWorkLoop::wakeupGate(void* event, bool oneThread) {
    auto it = state_->sleepers.find(event);
    if (it == state_->sleepers.end())
        return;
    if (oneThread)
        it->second->wake_one();
    else
        it->second->wake_all();
}

void IOWorkLoop::queueDueTimer(IOTimerEventSource* timer, uint64_t deadline, uint64_t armSeq) {
    if (!state_ || state_->quit)
        return;
    // The set sorts by this key: (100, 7) fires before (100, 9), and both before (200, 1).
    state_->due_timers.emplace(deadline, armSeq, timer);
    signalWorkAvailable();
}

// Needs the same deadline and sequence number the firing was queued with; if it is not queued,
// nothing happens.
void IOWorkLoop::dropDueTimer(IOTimerEventSource* timer, uint64_t deadline, uint64_t armSeq) {
    if (state_)
        state_->due_timers.erase(std::make_tuple(deadline, armSeq, timer));
}

void IOWorkLoop::signalWorkAvailable() {
    if (!state_ || state_->quit)
        return;
    // Set before the wake, so the thread finds it when it looks again.
    state_->work_pending = true;
    state_->work.wake_one();
}

olbin::kernel::SimThread* IOWorkLoop::thread() const {
    return state_ ? state_->thread : nullptr;
}

olbin::kernel::Gate& IOWorkLoop::gate() const {
    return state_->gate;
}

// Takes one of three ways once quit is set: on its own dispatching thread it leaves the deletion
// to threadMain, during a dispatch seen from another thread it waits, and otherwise it finishes at
// once.
void IOWorkLoop::free() {
    // Iterates over a copy, as removeEventSource erases from sources_.
    std::vector<IOEventSource*> sources = sources_;
    for (IOEventSource* source : sources)
        removeEventSource(source);
    // init failed before it made the state, so there is no thread to stop.
    if (!state_) {
        OSObject::free();
        return;
    }
    std::shared_ptr<WorkLoopState> state = state_;
    state->quit = true;
    state->due_timers.clear();
    if (onThread() && state->dispatching) {
        // Freed from inside its own dispatch (an action dropped the last reference): the
        // thread deletes the object once the dispatch has unwound.
        state->delete_when_idle = true;
        return;
    }
    if (state->dispatching) {
        // Its thread is inside an action that blocked; wait for that action to end.
        OLBIN_KERNEL_CHECK(olbin::kernel::SimThread::current() != nullptr,
                           "IOWorkLoop freed outside the machine while it dispatches");
        // Waits on the shared state, and gives up when shutdown aborts the threads.
        while (state->dispatching && !olbin::kernel::Scheduler::aborting())
            state->dispatch_done.wait();
    }
    state->loop = nullptr;
    // Gets the parked thread to see quit and return, which drops its share of the state.
    state->work.wake_all();
    OSObject::free();
}
