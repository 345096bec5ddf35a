/*
 * Takes a command from submit() to a single final status. submit() marks it busy, gives the
 * submission a number and calls execute(); the subclass, cancel() or timedOut() then ends it
 * through complete(), where busy_ lets only the first of them through. A waiting submitter is
 * limited by the wait queue's deadline, a command with a callback by a scheduled timer, and the
 * submission number keeps an old time-out from ending a newer run.
 */
#include "platform/firewire/IOFWCommand.h"

#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/SimThread.h"
#include "platform/kernel/WaitQueue.h"

#include <chrono>

OSDefineMetaClassAndAbstractStructors(IOFWCommand, OSObject)

    bool IOFWCommand::initCommand(olbin::kernel::Scheduler& scheduler) {
    if (!OSObject::init())
        return false;
    scheduler_ = &scheduler;
    return true;
}

void IOFWCommand::free() {
    // A command is retained by whoever waits for it, so it cannot go while in progress.
    waiters_.reset();
    OSObject::free();
}

IOReturn IOFWCommand::submit(bool) {
    if (busy_)
        return kIOReturnBusy;
    const bool wait = !hasCompletion();
    OLBIN_KERNEL_CHECK(!wait || olbin::kernel::SimThread::current() != nullptr,
                       "IOFWCommand::submit: a command without a callback blocks; only "
                       "simulated threads may submit it");
    busy_ = true;
    status_ = kIOFireWirePending;
    ++submission_;
    const uint64_t submission = submission_;
    // The busy flag, pending status and new number are set first, because execute() may read
    // submission() to tag the outcome it will get.
    const IOReturn sent = execute();
    if (sent != kIOReturnSuccess) {
        busy_ = false;
        status_ = sent;
        return sent;
    }

    std::optional<olbin::kernel::Nanos> deadline;
    if (timeoutUs_ != 0)
        deadline = scheduler_->now() + std::chrono::microseconds(timeoutUs_);

    if (wait) {
        if (!waiters_)
            waiters_ = std::make_unique<olbin::kernel::WaitQueue>(*scheduler_);
        waiting_ = true;
        // Only complete() wakes the queue, so one wake means done; the deadline passing
        // first means the time-out.
        while (busy_ && submission_ == submission) {
            // A passed deadline goes through timedOut(), whose complete() clears busy_ and so ends
            // this loop.
            if (!waiters_->wait(deadline))
                timedOut(submission);
        }
        waiting_ = false;
        return status_;
    }

    if (deadline) {
        // This reference belongs to the timer's closure; the deleter below gives it back when the
        // closure is destroyed.
        retain();
        std::shared_ptr<IOFWCommand> self(this, [](IOFWCommand* command) { command->release(); });
        timer_ = scheduler_->schedule_at(
            *deadline, [self, submission] { self->timedOut(submission); }, "firewire");
    }
    return kIOReturnSuccess;
}

IOReturn IOFWCommand::cancel(IOReturn reason) {
    if (!busy_)
        return kIOReturnNotReady;
    // Abandon first: complete() may run a callback that submits again, and a later abandon() would
    // drop that new transaction.
    abandon();
    complete(reason);
    return kIOReturnSuccess;
}

void IOFWCommand::timedOut(uint64_t submission) {
    if (!busy_ || submission != submission_)
        return;
    // This timer is already firing, so its handle is forgotten and complete() does not try to
    // cancel it.
    timer_ = {};
    abandon();
    complete(kIOReturnTimeout);
}

void IOFWCommand::complete(IOReturn status) {
    if (!busy_)
        return;
    // Cancelling the timer or running the callback may drop the last other reference.
    retain();
    // Cleared before the callback runs, so the callback can submit the command again without
    // getting kIOReturnBusy.
    busy_ = false;
    status_ = status;
    if (timer_.valid()) {
        scheduler_->cancel(timer_);
        timer_ = {};
    }
    if (waiting_)
        waiters_->wake_all();
    else
        callCompletion(status);
    release();
}
