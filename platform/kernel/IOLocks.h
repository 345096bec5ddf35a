// Kernel locks. IOLock is a sleeping mutex for simulated threads: waiting for it is a
// scheduling point, and it hands over in request order.
#pragma once

#include "platform/kernel/IOTypes.h"

struct IOLock;

// Null when no machine is current.
IOLock* IOLockAlloc();
void IOLockFree(IOLock* lock);
void IOLockLock(IOLock* lock);
void IOLockUnlock(IOLock* lock);
// Releases the lock, waits for IOLockWakeup on `event` and takes it back. THREAD_AWAKENED.
int IOLockSleep(IOLock* lock, void* event, UInt32 interType);
void IOLockWakeup(IOLock* lock, void* event, bool oneThread);

// Results of the sleeping calls.
enum {
    THREAD_AWAKENED = 0,
    THREAD_TIMED_OUT = 1,
    THREAD_INTERRUPTED = 2,
    THREAD_RESTART = 3,
};
// Interruptibility of a sleep (accepted, not used: nothing interrupts simulated threads).
enum {
    THREAD_UNINT = 0,
    THREAD_INTERRUPTIBLE = 1,
    THREAD_ABORTSAFE = 2,
};
