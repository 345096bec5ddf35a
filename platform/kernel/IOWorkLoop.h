// A work loop: one simulated thread and one gate (a recursive lock, see Gate.h). Its event
// sources' work (timer actions above all) runs on that thread with the gate held; other
// threads run actions under the same gate with runAction. So everything a driver does "on its
// work loop" is serialised, while the gate's owner may sleep holding it.
//
// Created and used from simulated threads; closeGate/openGate/runAction never from inline
// events (a programmer error).
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/kernel/IOTypes.h"
#include "platform/kernel/OSObject.h"

#include <memory>
#include <vector>

class IOEventSource;
class IOTimerEventSource;

namespace olbin::kernel {
class Gate;
class SimThread;
class WaitQueue;
struct WorkLoopState;
} // namespace olbin::kernel

class IOWorkLoop : public OSObject {
    OSDeclareDefaultStructors(IOWorkLoop)

public:
    using Action = IOReturn (*)(OSObject* target, void* arg0, void* arg1, void* arg2, void* arg3);

    // A new work loop with its thread started; null without a current machine.
    static IOWorkLoop* workLoop();
    bool init() override;

    // Retains the source and sets its work loop. kIOReturnBadArgument for null,
    // kIOReturnExclusiveAccess when it belongs to another loop.
    virtual IOReturn addEventSource(IOEventSource* newEvent);
    // Cancels what the source has pending on this loop and releases it.
    // kIOReturnBadArgument when it is not one of this loop's sources.
    virtual IOReturn removeEventSource(IOEventSource* toRemove);

    // Runs action(target, args) on the calling simulated thread with the gate held (taking it
    // blocks while another thread holds it) and returns its result.
    virtual IOReturn runAction(Action action, OSObject* target, void* arg0 = nullptr,
                               void* arg1 = nullptr, void* arg2 = nullptr, void* arg3 = nullptr);

    // True on the work loop's own thread / when the calling thread holds the gate.
    virtual bool onThread() const;
    virtual bool inGate() const;

    virtual void closeGate();
    virtual void openGate();
    virtual bool tryCloseGate();
    // Gate owner only: releases the gate, waits for wakeupGate(event), takes it back.
    // THREAD_AWAKENED, or THREAD_TIMED_OUT when the absolute-time deadline passes.
    virtual int sleepGate(void* event, UInt32 interuptibleType);
    virtual int sleepGate(void* event, AbsoluteTime deadline, UInt32 interuptibleType);
    virtual void wakeupGate(void* event, bool oneThread);

    // Wakes the thread to call its sources' checkForWork. Any context of the machine.
    void signalWorkAvailable();

    // Platform.
    olbin::kernel::SimThread* thread() const;
    olbin::kernel::Gate& gate() const;

protected:
    void free() override;

private:
    friend class IOTimerEventSource;
    // A timer's firing is due / no longer due (cancelled while waiting for the gate).
    void queueDueTimer(IOTimerEventSource* timer, uint64_t deadline, uint64_t armSeq);
    void dropDueTimer(IOTimerEventSource* timer, uint64_t deadline, uint64_t armSeq);
    void threadMain(const std::shared_ptr<olbin::kernel::WorkLoopState>& state);
    bool dispatchOnce();
    olbin::kernel::WaitQueue& sleepQueue(void* event);

    std::shared_ptr<olbin::kernel::WorkLoopState> state_;
    std::vector<IOEventSource*> sources_;
};
