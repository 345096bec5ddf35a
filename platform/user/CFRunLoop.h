// Core Foundation's run-loop calls over RunLoop (RunLoop.h): the shapes the control panel's
// notification thread uses. CFRunLoopRef is the thread's RunLoop; sources and observers are
// CF objects (CFRelease them). "Is it running" is CFRunLoopCopyCurrentMode answering a mode.
#pragma once

#include "platform/user/CoreFoundation.h"
#include "platform/user/RunLoop.h"

#include <memory>

using CFRunLoopRef = olbin::user::RunLoop*;
using CFTimeInterval = double;
using CFOptionFlags = unsigned long;
using CFRunLoopMode = CFStringRef;

struct __CFRunLoopSource : __CFType {
    std::shared_ptr<olbin::user::RunLoopSource> source;
};
using CFRunLoopSourceRef = __CFRunLoopSource*;

// Remove an observer from its loops before its last CFRelease; a released observer is
// invalidated so that a loop still holding it never calls out with it.
struct __CFRunLoopObserver : __CFType {
    ~__CFRunLoopObserver() override { observer->invalidate(); }
    std::shared_ptr<olbin::user::RunLoopObserver> observer;
};
using CFRunLoopObserverRef = __CFRunLoopObserver*;

enum CFRunLoopActivity : CFOptionFlags {
    kCFRunLoopEntry = olbin::user::kRunLoopEntry,
    kCFRunLoopBeforeTimers = olbin::user::kRunLoopBeforeTimers,
    kCFRunLoopBeforeSources = olbin::user::kRunLoopBeforeSources,
    kCFRunLoopBeforeWaiting = olbin::user::kRunLoopBeforeWaiting,
    kCFRunLoopAfterWaiting = olbin::user::kRunLoopAfterWaiting,
    kCFRunLoopExit = olbin::user::kRunLoopExit,
    kCFRunLoopAllActivities = olbin::user::kRunLoopAllActivities,
};

enum : int32_t {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef kCFRunLoopCommonModes;

// A version-0 source: `perform(info)` runs on the loop's thread after each signal.
struct CFRunLoopSourceContext {
    CFIndex version = 0;
    void* info = nullptr;
    void (*perform)(void* info) = nullptr;
};

struct CFRunLoopObserverContext {
    CFIndex version = 0;
    void* info = nullptr;
};
using CFRunLoopObserverCallBack = void (*)(CFRunLoopObserverRef observer,
                                           CFRunLoopActivity activity, void* info);

CFRunLoopRef CFRunLoopGetCurrent();
// Runs the current thread's loop in the default mode until stopped or out of sources.
void CFRunLoopRun();
int32_t CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                           Boolean returnAfterSourceHandled);
// Any thread.
void CFRunLoopStop(CFRunLoopRef loop);
void CFRunLoopWakeUp(CFRunLoopRef loop);
Boolean CFRunLoopIsWaiting(CFRunLoopRef loop);
// The mode of the run in progress (the caller releases it), or null when the loop is not
// running.
CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef loop);

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order,
                                         CFRunLoopSourceContext* context);
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);

CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef allocator, CFOptionFlags activities,
                                             Boolean repeats, CFIndex order,
                                             CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext* context);
void CFRunLoopObserverInvalidate(CFRunLoopObserverRef observer);
void CFRunLoopAddObserver(CFRunLoopRef loop, CFRunLoopObserverRef observer, CFRunLoopMode mode);
void CFRunLoopRemoveObserver(CFRunLoopRef loop, CFRunLoopObserverRef observer, CFRunLoopMode mode);
