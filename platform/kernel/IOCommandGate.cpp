/*
 * Runs an action on the calling thread while the work loop's gate is held. Each run or attempt
 * passes refusal first; runAction then leaves the locking to the work loop, while attemptAction
 * closes and opens the gate itself. The command variants do the same with the action stored at
 * init. commandSleep and commandWakeup meet through the event pointer, which both pass to the work
 * loop.
 */
#include "platform/kernel/IOCommandGate.h"

#include "platform/kernel/IOLocks.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/detail/FunctionCast.h"

OSDefineMetaClassAndStructors(IOCommandGate, IOEventSource)

    IOCommandGate* IOCommandGate::commandGate(OSObject* owner, Action action) {
    auto* gate = new IOCommandGate;
    if (!gate->init(owner, action)) {
        gate->release();
        return nullptr;
    }
    return gate;
}

// The base class stores actions in one generic form, so the pointer is cast here and must be cast
// back to Action before it is called, as runCommand and attemptCommand do.
bool IOCommandGate::init(OSObject* owner, Action action) {
    return IOEventSource::init(owner,
                               olbin::kernel::detail::function_cast<IOEventSource::Action>(action));
}

IOReturn IOCommandGate::runCommand(void* arg0, void* arg1, void* arg2, void* arg3) {
    return runAction(olbin::kernel::detail::function_cast<Action>(action), arg0, arg1, arg2, arg3);
}

// The order decides the answer when several reasons apply: a null action on a gate without a work
// loop yields kIOReturnBadArgument, not kIOReturnNotReady.
IOReturn IOCommandGate::refusal(Action action) const {
    if (!action)
        return kIOReturnBadArgument;
    if (!workLoop)
        return kIOReturnNotReady;
    if (!enabled)
        return kIOReturnNotPermitted;
    return kIOReturnSuccess;
}

IOReturn IOCommandGate::runAction(Action action, void* arg0, void* arg1, void* arg2, void* arg3) {
    if (IOReturn refused = refusal(action); refused != kIOReturnSuccess)
        return refused;
    // The loop keeps the gate; the action runs on the caller's thread while it holds it.
    return workLoop->runAction(olbin::kernel::detail::function_cast<IOWorkLoop::Action>(action),
                               owner, arg0, arg1, arg2, arg3);
}

IOReturn IOCommandGate::attemptCommand(void* arg0, void* arg1, void* arg2, void* arg3) {
    return attemptAction(olbin::kernel::detail::function_cast<Action>(action), arg0, arg1, arg2,
                         arg3);
}

IOReturn IOCommandGate::attemptAction(Action action, void* arg0, void* arg1, void* arg2,
                                      void* arg3) {
    if (IOReturn refused = refusal(action); refused != kIOReturnSuccess)
        return refused;
    if (!workLoop->tryCloseGate())
        return kIOReturnCannotLock;
    // tryCloseGate has left the gate held by this thread, so each successful try needs the
    // openGate below before returning.
    IOReturn result = action(owner, arg0, arg1, arg2, arg3);
    workLoop->openGate();
    return result;
}

IOReturn IOCommandGate::commandSleep(void* event, UInt32 interruptible) {
    return commandSleep(event, UINT64_MAX, interruptible);
}

IOReturn IOCommandGate::commandSleep(void* event, AbsoluteTime deadline, UInt32 interruptible) {
    if (!workLoop || !workLoop->inGate())
        return kIOReturnNotPermitted;
    int result = workLoop->sleepGate(event, deadline, interruptible);
    // Any result other than THREAD_AWAKENED is reported as a timeout.
    return result == THREAD_AWAKENED ? kIOReturnSuccess : kIOReturnTimeout;
}

// Without a work loop this does nothing. Unlike commandSleep, it does not check that the caller
// holds the gate.
void IOCommandGate::commandWakeup(void* event, bool oneThread) {
    if (workLoop)
        workLoop->wakeupGate(event, oneThread);
}
