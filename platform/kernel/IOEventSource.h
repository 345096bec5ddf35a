// A source of work for a work loop (timers, command gates, family event sources). The work
// loop calls checkForWork on its own simulated thread with the gate held.
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/kernel/IOTypes.h"
#include "platform/kernel/OSObject.h"

class IOWorkLoop;

class IOEventSource : public OSObject {
    OSDeclareAbstractStructors(IOEventSource)

public:
    // Each subclass defines the real signature of its action; this is the stored form.
    using Action = void (*)(OSObject* owner, ...);

    virtual bool init(OSObject* owner, Action action = nullptr);

    virtual void enable();
    virtual void disable();
    virtual bool isEnabled() const { return enabled; }

    virtual void setAction(Action action) { this->action = action; }
    virtual Action getAction() const { return action; }

    // Set by IOWorkLoop::addEventSource / removeEventSource.
    virtual void setWorkLoop(IOWorkLoop* workLoop);
    virtual IOWorkLoop* getWorkLoop() const { return workLoop; }
    // True on the work loop's thread.
    virtual bool onThread() const;

protected:
    friend class IOWorkLoop;

    // Work-loop thread, gate held: do the pending work; true to be called again at once.
    virtual bool checkForWork();
    // Wakes the work loop so it calls checkForWork. Any context of the machine.
    void signalWorkAvailable();
    void closeGate();
    void openGate();
    bool tryCloseGate();

    OSObject* owner = nullptr;
    Action action = nullptr;
    bool enabled = true;
    IOWorkLoop* workLoop = nullptr;
};
