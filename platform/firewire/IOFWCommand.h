// The base of the family's commands: one transaction with a status, a time-out and a choice of
// waiting for it or being called back.
//
// submit() without a completion callback blocks the calling simulated thread (a scheduling
// point) until the command completes or its time-out passes, and answers the final status.
// With a callback it answers at once (kIOReturnSuccess when the transaction went out) and the
// callback brings the status later, in the FireWire context. Either way a command that could
// not go out (bad argument, stale generation, gone device) answers that error at once, with no
// bus traffic and no callback. A command may be submitted again after it completed.
//
// Simulated threads may submit either way; inline events only with a callback.
#pragma once

#include "platform/firewire/IOFireWireFamilyCommon.h"
#include "platform/kernel/OSObject.h"
#include "platform/kernel/Scheduler.h"
#include "platform/kernel/WaitQueue.h"

#include <cstdint>
#include <memory>
#include <optional>

class IOFWCommand : public OSObject {
    OSDeclareAbstractStructors(IOFWCommand)

public:
    virtual IOReturn submit(bool queue = false);

    // kIOFireWirePending while in progress; the final status after.
    IOReturn getStatus() const { return status_; }
    bool Busy() const { return busy_; }

    // Time-out in microseconds from the moment the transaction goes out; 0 = never. Takes
    // effect at the next submit.
    void setTimeout(UInt32 timeoutUs) { timeoutUs_ = timeoutUs; }

    // Ends a command in progress with `reason` as its status (a waiting submitter wakes, a
    // callback runs). kIOReturnNotReady when it is not in progress.
    virtual IOReturn cancel(IOReturn reason);

protected:
    bool initCommand(olbin::kernel::Scheduler& scheduler);
    void free() override;

    // ^ Subclasses.
    // Starts the transaction. kIOReturnSuccess when it went out (complete() follows later);
    // any other code when it could not, and then nothing follows.
    virtual IOReturn execute() = 0;
    // Stops waiting for the transaction's outcome (time-out or cancel).
    virtual void abandon() = 0;
    virtual bool hasCompletion() const = 0;
    // Runs the completion callback with the final status (FireWire context).
    virtual void callCompletion(IOReturn status) = 0;

    // Ends the command in progress with `status`. Ignored when not in progress.
    void complete(IOReturn status);
    // Identifies the current submission, so a late outcome of an earlier one is ignored.
    uint64_t submission() const { return submission_; }
    olbin::kernel::Scheduler& scheduler() const { return *scheduler_; }

private:
    void timedOut(uint64_t submission);

    olbin::kernel::Scheduler* scheduler_ = nullptr;
    std::unique_ptr<olbin::kernel::WaitQueue> waiters_;
    IOReturn status_ = kIOReturnSuccess;
    UInt32 timeoutUs_ = kFWAsyncDefaultTimeoutUs;
    bool busy_ = false;
    bool waiting_ = false;
    uint64_t submission_ = 0;
    olbin::kernel::EventHandle timer_;
};
