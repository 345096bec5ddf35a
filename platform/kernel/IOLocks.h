// Kernel locks. IOLock is a sleeping mutex for simulated threads: waiting for it is a
// scheduling point, and it hands over in request order. IORecursiveLock may be taken again
// by its owner. IOSimpleLock guards data shared with inline events: it never blocks, and
// taking it while another context holds it is a programmer error (with one running context
// per machine that can only happen when the holder blocked while holding it).
#pragma once

#include "platform/kernel/IOTypes.h"

struct IOLock;
struct IORecursiveLock;
struct IOSimpleLock;
using IOSimpleLockState = bool;

// Null when no machine is current.
IOLock* IOLockAlloc();
void IOLockFree(IOLock* lock);
void IOLockLock(IOLock* lock);
bool IOLockTryLock(IOLock* lock);
void IOLockUnlock(IOLock* lock);
// Releases the lock, waits for IOLockWakeup on `event` and takes it back. THREAD_AWAKENED.
int IOLockSleep(IOLock* lock, void* event, UInt32 interType);
// As above with an absolute-time deadline: THREAD_TIMED_OUT when it passes.
int IOLockSleepDeadline(IOLock* lock, void* event, AbsoluteTime deadline, UInt32 interType);
void IOLockWakeup(IOLock* lock, void* event, bool oneThread);

IORecursiveLock* IORecursiveLockAlloc();
void IORecursiveLockFree(IORecursiveLock* lock);
void IORecursiveLockLock(IORecursiveLock* lock);
bool IORecursiveLockTryLock(IORecursiveLock* lock);
void IORecursiveLockUnlock(IORecursiveLock* lock);
bool IORecursiveLockHaveLock(const IORecursiveLock* lock);

IOSimpleLock* IOSimpleLockAlloc();
void IOSimpleLockFree(IOSimpleLock* lock);
void IOSimpleLockLock(IOSimpleLock* lock);
bool IOSimpleLockTryLock(IOSimpleLock* lock);
void IOSimpleLockUnlock(IOSimpleLock* lock);
IOSimpleLockState IOSimpleLockLockDisableInterrupt(IOSimpleLock* lock);
void IOSimpleLockUnlockEnableInterrupt(IOSimpleLock* lock, IOSimpleLockState state);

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
