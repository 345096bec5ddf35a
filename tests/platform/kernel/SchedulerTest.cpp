// The scheduler's order and virtual time: entries run by wake time, then first-in first-out;
// the clock jumps to the next deadline; threads and inline events never overlap.
#include "platform/kernel/IOLib.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/WaitQueue.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using olbin::kernel::Machine;
using olbin::kernel::Nanos;

namespace {

// Pins down the order and the clock of a Machine's scheduler. The tests queue inline events or
// spawn threads, move virtual time with run_for or run_until, and compare the recorded trace with
// an exact expected one. The traces are plain locals shared by reference without locks, which
// relies on only one thread or event running at a time. The last tests check shutdown and the
// aborts for blocking where nothing may block.
struct Entry {
    Nanos when;
    std::string name;
};

TEST(Scheduler, InlineEventsRunByTimeThenFirstInFirstOut) {
    Machine machine;
    std::vector<std::string> ran;
    const std::vector<Entry> entries = {
        {30ms, "c"}, {10ms, "a1"}, {20ms, "b"}, {10ms, "a2"}, {10ms, "a3"}, {30ms, "d"},
    };
    // Each event carries its own copy of the entry, so when it runs later it checks the deadline
    // it was queued with.
    for (const Entry& entry : entries)
        machine.scheduler().schedule_at(entry.when, [&, entry] {
            EXPECT_EQ(machine.now(), entry.when);
            ran.push_back(entry.name);
        });
    machine.run_for(1s);
    // The three 10 ms entries stand second, fourth and fifth in the list and keep that order; c
    // was queued before d, so it also runs first at 30 ms.
    EXPECT_EQ(ran, (std::vector<std::string>{"a1", "a2", "a3", "b", "c", "d"}));
    // The last event is at 30 ms, yet the clock still moves on to the end of the window.
    EXPECT_EQ(machine.now(), 1s);
}

TEST(Scheduler, RunForStopsAtTheEndOfItsWindow) {
    Machine machine;
    int ran = 0;
    machine.scheduler().schedule_at(100ms, [&] { ++ran; });
    // One nanosecond past the window: the first run includes an event due exactly at its end but
    // not this one, which the 1 ns run then reaches.
    machine.scheduler().schedule_at(100ms + 1ns, [&] { ++ran; });
    machine.run_for(100ms);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(machine.now(), 100ms);
    machine.run_for(1ns);
    EXPECT_EQ(ran, 2);
}

TEST(Scheduler, CancelledEventDoesNotRun) {
    Machine machine;
    bool ran = false;
    auto handle = machine.scheduler().schedule_at(5ms, [&] { ran = true; });
    EXPECT_TRUE(machine.scheduler().cancel(handle));
    // A handle can be cancelled once; the second attempt finds nothing pending and says so.
    EXPECT_FALSE(machine.scheduler().cancel(handle));
    machine.run_for(10ms);
    EXPECT_FALSE(ran);
}

TEST(Scheduler, ThreadsSleepInVirtualTimeAndInterleaveDeterministically) {
    // Two threads sleeping different periods: the interleaving is the same every run and
    // costs no real time.
    auto run_once = [] {
        Machine machine;
        std::vector<std::string> trace;
        for (int t = 0; t < 2; ++t) {
            machine.spawn("t" + std::to_string(t), [&, t] {
                for (int i = 0; i < 3; ++i) {
                    // The wake times are 10, 20 and 30 ms for t0 and 15, 30 and 45 ms for t1, so
                    // 30 ms is the only tie.
                    IOSleep(t == 0 ? 10 : 15);
                    trace.push_back("t" + std::to_string(t) + "@" +
                                    std::to_string(machine.now() / 1ms));
                }
            });
        }
        machine.run_for(1s);
        return trace;
    };
    std::vector<std::string> first = run_once();
    // At 30 ms both are due; t1 went to sleep first (at 15 ms), so it runs first.
    EXPECT_EQ(first,
              (std::vector<std::string>{"t0@10", "t1@15", "t0@20", "t1@30", "t0@30", "t1@45"}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(run_once(), first);
}

TEST(Scheduler, RunUntilStopsAtThePredicateAndReportsALimit) {
    Machine machine;
    int ticks = 0;
    machine.spawn("ticker", [&] {
        for (int i = 0; i < 100; ++i) {
            IOSleep(7);
            ++ticks;
        }
    });
    EXPECT_TRUE(machine.run_until([&] { return ticks == 3; }, 1s));
    EXPECT_EQ(machine.now(), 21ms);
    // The limit counts from the present, not from zero: 21 ms + 50 ms = 71 ms, by which time only
    // 10 ticks have happened.
    EXPECT_FALSE(machine.run_until([&] { return ticks == 1000; }, 50ms));
    EXPECT_EQ(machine.now(), 71ms);
}

TEST(Scheduler, WaitQueueWakesFirstInFirstOutAndTimesOut) {
    Machine machine;
    olbin::kernel::WaitQueue queue(machine.scheduler());
    std::vector<std::string> order;
    bool timed_out_result = true;
    for (int i = 0; i < 3; ++i)
        machine.spawn("waiter" + std::to_string(i), [&, i] {
            queue.wait();
            order.push_back("waiter" + std::to_string(i));
        });
    machine.spawn("patient", [&] {
        // The deadline is an absolute time. At 40 ms it falls before wake_all at 50 ms, and the
        // two wake_one calls have gone to waiter0 and waiter1, so the wait gives up and returns
        // false.
        timed_out_result = queue.wait(machine.now() + 40ms);
        order.push_back("patient@" + std::to_string(machine.now() / 1ms));
    });
    machine.scheduler().schedule_at(10ms, [&] { queue.wake_one(); });
    machine.scheduler().schedule_at(20ms, [&] { queue.wake_one(); });
    machine.scheduler().schedule_at(50ms, [&] { queue.wake_all(); });
    machine.run_for(100ms);
    EXPECT_FALSE(timed_out_result);
    EXPECT_EQ(order, (std::vector<std::string>{"waiter0", "waiter1", "patient@40", "waiter2"}));
}

TEST(Scheduler, ShutdownEndsThreadsThatStillBlock) {
    auto machine = std::make_unique<Machine>();
    olbin::kernel::WaitQueue* queue = new olbin::kernel::WaitQueue(machine->scheduler());
    bool after_wait = false;
    machine->spawn("forever", [&] {
        queue->wait();
        after_wait = true;
    });
    bool cleaned_up = false;
    machine->spawn("sleeper", [&] {
        // Clean-up that blocks while the thread unwinds returns at once instead.
        struct CleanUp {
            bool& done;
            ~CleanUp() {
                IOSleep(10);
                done = true;
            }
        } clean_up{cleaned_up};
        IOSleep(1000000);
    });
    // Long enough for both threads to start and block, so shutdown meets one in a wait and one in
    // a sleep.
    machine->run_for(1ms);
    EXPECT_EQ(machine->scheduler().live_threads(), 2u);
    machine->shutdown();
    // Shutdown unwinds the blocked thread instead of letting wait return normally, so the
    // statement after it never runs.
    EXPECT_FALSE(after_wait);
    EXPECT_TRUE(cleaned_up);
    EXPECT_EQ(machine->scheduler().live_threads(), 0u);
    // Deleted only after shutdown, since a thread was blocked on it until then, and before the
    // Machine whose scheduler it was built with.
    delete queue;
}

using SchedulerDeathTest = ::testing::Test;

TEST(SchedulerDeathTest, InlineEventThatBlocksAborts) {
    // This style runs the test program afresh for the child process, which avoids forking while
    // other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Machine machine;
            machine.post([] { IOSleep(1); });
            machine.run_for(1ms);
        },
        "an inline event must never block");
}

TEST(SchedulerDeathTest, BlockingOutsideEveryMachineAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(IOSleep(1), "no machine");
}

} // namespace
