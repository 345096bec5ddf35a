// Runs actions under a work loop's gate on the calling thread: the way other threads (user
// clients, unit start, messages) serialise with the work loop. Recursive for the thread that
// holds the gate; other threads block until it is free, in the order they came.
#pragma once

#include "platform/kernel/IOEventSource.h"

class IOCommandGate : public IOEventSource {
    OSDeclareDefaultStructors(IOCommandGate)

public:
    using Action = IOReturn (*)(OSObject* owner, void* arg0, void* arg1, void* arg2, void* arg3);

    static IOCommandGate* commandGate(OSObject* owner, Action action = nullptr);
    virtual bool init(OSObject* owner, Action action = nullptr);

    // Runs the default action / `action` with the owner and the arguments, gate held.
    // kIOReturnNotReady before the gate is added to a work loop, kIOReturnNotPermitted while
    // disabled, kIOReturnBadArgument without an action. Simulated threads only.
    virtual IOReturn runCommand(void* arg0 = nullptr, void* arg1 = nullptr, void* arg2 = nullptr,
                                void* arg3 = nullptr);
    virtual IOReturn runAction(Action action, void* arg0 = nullptr, void* arg1 = nullptr,
                               void* arg2 = nullptr, void* arg3 = nullptr);
    // As runAction, but kIOReturnCannotLock at once when another thread holds the gate.
    virtual IOReturn attemptCommand(void* arg0 = nullptr, void* arg1 = nullptr,
                                    void* arg2 = nullptr, void* arg3 = nullptr);
    virtual IOReturn attemptAction(Action action, void* arg0 = nullptr, void* arg1 = nullptr,
                                   void* arg2 = nullptr, void* arg3 = nullptr);

    // Inside an action: releases the gate, waits for commandWakeup(event), takes it back.
    // kIOReturnSuccess when woken, kIOReturnTimeout when the absolute-time deadline passed,
    // kIOReturnNotPermitted when the caller does not hold the gate.
    virtual IOReturn commandSleep(void* event, UInt32 interruptible = 2);
    virtual IOReturn commandSleep(void* event, AbsoluteTime deadline, UInt32 interruptible);
    virtual void commandWakeup(void* event, bool oneThread = false);

private:
    // What runAction and attemptAction answer before they try the gate; success when they may.
    IOReturn refusal(Action action) const;
};
