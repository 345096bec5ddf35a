/*
 * Turns arming requests into scheduler events and hands those that fall due to the work loop. The
 * arming calls end in wakeAtTime, which cancels the earlier arming and then schedules dispatch.
 * Dispatch queues the timer on the work loop, whose thread calls fire to run the action.
 * generation_ ties an event to the arming that made it. deadline_ and armSeq_ are the key of a
 * queued firing, so they must not change while due_ is set.
 */
#include "platform/kernel/IOTimerEventSource.h"

#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/KernTime.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/detail/FunctionCast.h"

#include <limits>
#include <tuple>

OSDefineMetaClassAndStructors(IOTimerEventSource, IOEventSource)

    IOTimerEventSource* IOTimerEventSource::timerEventSource(OSObject* owner, Action action) {
    auto* timer = new IOTimerEventSource;
    if (!timer->init(owner, action)) {
        timer->release();
        return nullptr;
    }
    return timer;
}

// The base class stores the action under its own function type; fire casts it back before the
// call.
bool IOTimerEventSource::init(OSObject* owner, Action action) {
    return IOEventSource::init(owner,
                               olbin::kernel::detail::function_cast<IOEventSource::Action>(action));
}

IOReturn IOTimerEventSource::setTimeoutMS(UInt32 ms) {
    return setTimeout(ms, kMillisecondScale);
}

IOReturn IOTimerEventSource::setTimeoutUS(UInt32 us) {
    return setTimeout(us, kMicrosecondScale);
}

IOReturn IOTimerEventSource::setTimeout(UInt32 interval, UInt32 scale_factor) {
    uint64_t span;
    clock_interval_to_absolutetime_interval(interval, scale_factor, &span);
    return setTimeout(span);
}

IOReturn IOTimerEventSource::setTimeout(AbsoluteTime interval) {
    uint64_t deadline;
    clock_absolutetime_interval_to_deadline(interval, &deadline);
    return wakeAtTime(deadline);
}

IOReturn IOTimerEventSource::wakeAtTimeMS(UInt32 ms) {
    // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
    return wakeAtTime(static_cast<uint64_t>(ms) * kMillisecondScale);
}

IOReturn IOTimerEventSource::wakeAtTimeUS(UInt32 us) {
    return wakeAtTime(static_cast<uint64_t>(us) * kMicrosecondScale);
}

IOReturn IOTimerEventSource::wakeAtTime(AbsoluteTime abstime) {
    if (!workLoop)
        return kIOReturnNotReady;
    if (!enabled)
        return kIOReturnNotPermitted;
    olbin::kernel::Machine& machine =
        olbin::kernel::Machine::require_current("IOTimerEventSource::wakeAtTime");
    // Must precede the new deadline_, because a waiting firing is found by its old deadline and
    // sequence number.
    cancelTimeout();
    deadline_ = abstime;
    uint64_t generation = generation_;
    // Scheduler time is signed, so a larger deadline is clamped instead of turning negative.
    int64_t when = static_cast<int64_t>(
        std::min<uint64_t>(abstime, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
    scheduler_ = &machine.scheduler();
    pending_ = scheduler_->schedule_at(
        olbin::kernel::Nanos(when), [this, generation] { dispatch(generation); }, "timer");
    armSeq_ = pending_.seq;
    return kIOReturnSuccess;
}

void IOTimerEventSource::dispatch(uint64_t generation) {
    // The timer was cancelled or armed anew since this event was scheduled.
    if (generation != generation_ || !workLoop)
        return;
    pending_ = {};
    due_ = true;
    workLoop->queueDueTimer(this, deadline_, armSeq_);
}

void IOTimerEventSource::cancelTimeout() {
    ++generation_;
    if (pending_.valid()) {
        scheduler_->cancel(pending_);
        pending_ = {};
    }
    if (due_) {
        if (workLoop)
            workLoop->dropDueTimer(this, deadline_, armSeq_);
        due_ = false;
    }
}

void IOTimerEventSource::fire() {
    // Cleared before the action runs, so that the action can arm the timer again.
    due_ = false;
    if (!enabled || !action)
        return;
    olbin::kernel::detail::function_cast<Action>(action)(owner, this);
}

void IOTimerEventSource::enable() {
    IOEventSource::enable();
}

void IOTimerEventSource::disable() {
    cancelTimeout();
    IOEventSource::disable();
}

void IOTimerEventSource::setWorkLoop(IOWorkLoop* workLoop) {
    // Cancels while the old loop is still set, since the queued firing sits in that loop's queue.
    // Setting the same loop again keeps the arming.
    if (workLoop != this->workLoop)
        cancelTimeout();
    IOEventSource::setWorkLoop(workLoop);
}

void IOTimerEventSource::free() {
    // The scheduled event holds a bare pointer to this timer.
    cancelTimeout();
    IOEventSource::free();
}
