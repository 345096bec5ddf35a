// A one-shot timer whose action runs on its work loop's thread with the gate held.
//
// Rules:
// - Arming (setTimeout*, wakeAtTime*) from any simulated thread or inline event; arming at 0
//   makes it due at once. Arming a timer that is pending replaces its deadline: it fires once.
// - When it falls due, timer dispatch (an inline event) queues the firing on the work loop;
//   firings wait while another thread holds the gate and then run in deadline order,
//   first-in first-out at equal deadlines (by arming order).
// - cancelTimeout removes the pending deadline and a firing that is due but still waiting for
//   the gate.
// - While disabled, arming does nothing (kIOReturnNotPermitted); disable cancels.
// - Without a work loop arming answers kIOReturnNotReady.
#pragma once

#include "platform/kernel/IOEventSource.h"
#include "platform/kernel/Scheduler.h"

class IOTimerEventSource : public IOEventSource {
    OSDeclareDefaultStructors(IOTimerEventSource)

public:
    using Action = void (*)(OSObject* owner, IOTimerEventSource* sender);

    static IOTimerEventSource* timerEventSource(OSObject* owner, Action action = nullptr);
    virtual bool init(OSObject* owner, Action action = nullptr);

    virtual IOReturn setTimeoutMS(UInt32 ms);
    virtual IOReturn setTimeoutUS(UInt32 us);
    // interval × scale nanoseconds from now (KernTime.h scales).
    virtual IOReturn setTimeout(UInt32 interval, UInt32 scale_factor);
    virtual IOReturn setTimeout(AbsoluteTime interval);
    virtual IOReturn wakeAtTimeMS(UInt32 ms);
    virtual IOReturn wakeAtTimeUS(UInt32 us);
    virtual IOReturn wakeAtTime(AbsoluteTime abstime);
    virtual void cancelTimeout();

    void enable() override;
    void disable() override;
    void setWorkLoop(IOWorkLoop* workLoop) override;

    // True while a deadline is pending or a firing waits for the gate.
    bool isArmed() const { return pending_.valid() || due_; }

protected:
    void free() override;

private:
    friend class IOWorkLoop;
    // Timer dispatch (inline event): queues the firing on the work loop.
    void dispatch(uint64_t generation);
    // Work-loop thread, gate held: runs the action when this firing is still current.
    void fire();

    olbin::kernel::Scheduler* scheduler_ = nullptr; // of the machine it was armed on
    olbin::kernel::EventHandle pending_;
    AbsoluteTime deadline_ = 0;
    uint64_t armSeq_ = 0;
    uint64_t generation_ = 0;
    bool due_ = false;
};
