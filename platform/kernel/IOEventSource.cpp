/*
 * Base state and defaults for work loop sources: init stores owner and action, setWorkLoop
 * attaches the loop, and signals and gate calls are forwarded to it. Owner and loop are kept as
 * plain pointers without a retain.
 */
#include "platform/kernel/IOEventSource.h"

#include "platform/kernel/IOWorkLoop.h"

OSDefineMetaClassAndAbstractStructors(IOEventSource, OSObject)

    bool IOEventSource::init(OSObject* owner, Action action) {
    if (!OSObject::init())
        return false;
    this->owner = owner;
    this->action = action;
    enabled = true;
    return true;
}

void IOEventSource::enable() {
    // Set before the signal, so the pass it triggers already finds the source enabled.
    enabled = true;
    signalWorkAvailable();
}

void IOEventSource::disable() {
    enabled = false;
}

void IOEventSource::setWorkLoop(IOWorkLoop* workLoop) {
    this->workLoop = workLoop;
}

bool IOEventSource::onThread() const {
    return workLoop && workLoop->onThread();
}

bool IOEventSource::checkForWork() {
    return false;
}

void IOEventSource::signalWorkAvailable() {
    if (workLoop)
        workLoop->signalWorkAvailable();
}

// This and the next two calls need a work loop to be set; signalWorkAvailable instead does nothing
// without one.
void IOEventSource::closeGate() {
    workLoop->closeGate();
}

void IOEventSource::openGate() {
    workLoop->openGate();
}

bool IOEventSource::tryCloseGate() {
    return workLoop->tryCloseGate();
}
