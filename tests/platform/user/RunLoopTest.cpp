// The run loop: sources, observers, stop from any thread, "is it running".
#include "platform/user/CFRunLoop.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Checks when a run of the loop ends and which sources it performs on the way. Sources made here
// count their performs in a Counter owned by the test, which therefore has to outlive them. Most
// tests run the loop of the test's own thread, so each takes its sources out again before the next
// test finds that loop; one runs a loop on a second thread and stops it from outside.
struct Counter {
    std::atomic<int> performs{0};
};

void count_perform(void* info) {
    ++static_cast<Counter*>(info)->performs;
}

CFRunLoopSourceRef counting_source(Counter& counter, CFIndex order = 0) {
    CFRunLoopSourceContext context;
    context.info = &counter;
    context.perform = &count_perform;
    return CFRunLoopSourceCreate(kCFAllocatorDefault, order, &context);
}

bool is_running(CFRunLoopRef loop) {
    // A loop has a current mode only while it runs, so whether the pointer is null is the whole
    // answer.
    CFStringRef mode = CFRunLoopCopyCurrentMode(loop);
    CFRelease(mode);
    return mode != nullptr;
}

TEST(RunLoop, RunWithoutSourcesFinishesAtOnce) {
    // The ten seconds are never waited for: a mode without sources ends the run at once, and a
    // timeout here would give a different result.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunFinished);
    EXPECT_FALSE(is_running(CFRunLoopGetCurrent()));
}

TEST(RunLoop, SignalledSourcePerformsOnceForCoalescedSignals) {
    Counter counter;
    CFRunLoopSourceRef source = counting_source(counter);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRunLoopSourceSignal(source);
    CFRunLoopSourceSignal(source);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.performs, 1);
    // The source is still in the mode but no longer signalled, so this run waits out its time.
    // Finished would mean that the source had gone, HandledSource that the second signal had been
    // kept.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true), kCFRunLoopRunTimedOut);
    EXPECT_EQ(counter.performs, 1);
    CFRunLoopSourceInvalidate(source);
    EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode));
    CFRelease(source);
}

struct Observed {
    std::atomic<int> entries{0};
    std::atomic<bool> running_at_entry{false};
    CFRunLoopRef loop = nullptr;
};

void on_entry(CFRunLoopObserverRef, CFRunLoopActivity activity, void* info) {
    auto* observed = static_cast<Observed*>(info);
    if (activity == kCFRunLoopEntry) {
        // Stored before the count goes up, because the test's thread waits for the count and then
        // reads this flag.
        observed->running_at_entry = is_running(observed->loop);
        ++observed->entries;
    }
}

TEST(RunLoop, ObserverOnEntrySeesARunningLoopAndStopFromAnotherThreadEndsTheRun) {
    Counter counter;
    Observed observed;
    std::atomic<CFRunLoopRef> loop{nullptr};
    std::atomic<bool> returned{false};
    std::thread runner([&] {
        observed.loop = CFRunLoopGetCurrent();
        CFRunLoopSourceRef source = counting_source(counter);
        CFRunLoopObserverContext context;
        context.info = &observed;
        CFRunLoopObserverRef observer = CFRunLoopObserverCreate(
            kCFAllocatorDefault, kCFRunLoopEntry, true, 0, &on_entry, &context);
        CFRunLoopAddSource(observed.loop, source, kCFRunLoopDefaultMode);
        CFRunLoopAddObserver(observed.loop, observer, kCFRunLoopDefaultMode);
        loop = observed.loop;
        // This run has no time limit. The source is never signalled and only keeps the mode from
        // being empty, so the run lasts until the other thread stops it.
        CFRunLoopRun();
        returned = true;
        CFRunLoopRemoveObserver(observed.loop, observer, kCFRunLoopDefaultMode);
        CFRelease(observer);
        CFRunLoopSourceInvalidate(source);
        CFRelease(source);
    });
    // Once an entry is counted, `loop` has been set and the run has begun, so the stop below
    // cannot come too early and be lost.
    while (observed.entries.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(is_running(loop.load()));
    EXPECT_TRUE(observed.running_at_entry);
    EXPECT_FALSE(returned);
    CFRunLoopStop(loop.load());
    runner.join();
    EXPECT_TRUE(returned);
}

TEST(RunLoop, StopWhileNotRunningIsForgotten) {
    Counter counter;
    CFRunLoopSourceRef source = counting_source(counter);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRunLoopStop(CFRunLoopGetCurrent());
    // Timing out shows that the earlier stop did not carry over. The idle source is needed, since
    // an empty mode would finish at once.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false), kCFRunLoopRunTimedOut);
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
}

TEST(RunLoop, SourcesOfAnotherModeWaitForTheirMode) {
    Counter mine;
    Counter other;
    CFRunLoopSourceRef in_default = counting_source(mine);
    CFRunLoopSourceRef in_other = counting_source(other);
    CFStringRef other_mode = CFSTR("OtherMode");
    CFRunLoopAddSource(CFRunLoopGetCurrent(), in_default, kCFRunLoopDefaultMode);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), in_other, other_mode);
    CFRunLoopSourceSignal(in_default);
    CFRunLoopSourceSignal(in_other);
    // Only the default mode runs here. The signal on the other source stays pending until its own
    // mode runs below.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(mine.performs, 1);
    EXPECT_EQ(other.performs, 0);
    EXPECT_EQ(CFRunLoopRunInMode(other_mode, 0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(other.performs, 1);
    CFRunLoopSourceInvalidate(in_default);
    CFRunLoopSourceInvalidate(in_other);
    EXPECT_EQ(CFRunLoopRunInMode(other_mode, 10, false), kCFRunLoopRunFinished)
        << "an invalidated source leaves every mode";
    CFRelease(in_default);
    CFRelease(in_other);
}

} // namespace
