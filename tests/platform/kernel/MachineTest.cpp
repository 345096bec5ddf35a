// Machines are independent: each has its own clock, log, classes and registry, one after
// another or side by side; the free functions find their machine from the calling thread.
#include "platform/kernel/Machine.h"

#include "TestServices.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOLocks.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/KernTime.h"
#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSAtomic.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/WaitQueue.h"
#include "platform/kernel/Worker.h"

#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using olbin::kernel::Machine;
using olbin::kernel::MachineOptions;

namespace {

TEST(Machine, LogIsCapturedPerMachine) {
    Machine a(MachineOptions{.name = "a"});
    Machine b(MachineOptions{.name = "b"});
    a.run_thread("log", [] { IOLog("hello %d\n", 1); });
    b.run_thread("log", [] {
        // A line ends at its newline and not at the end of a call, so these two calls make one
        // entry.
        IOLog("other ");
        IOLog("line\n");
    });
    EXPECT_EQ(a.log().lines(), (std::vector<std::string>{"hello 1"}));
    EXPECT_EQ(b.log().lines(), (std::vector<std::string>{"other line"}));
    EXPECT_TRUE(b.log().contains("her li"));
}

TEST(Machine, LogLinesKeepTheUptimeTheyBeganAtAndTheirSequenceNumbers) {
    Machine machine;
    // An uneven time, so that all six decimals of the stamp are checked: 12345678 us prints as
    // 12.345678.
    machine.run_for(12345678us);
    machine.run_thread("log", [&] {
        IOLog("OlbinFirewire: first ");
        IOSleep(2000);
        // Finishes the line begun before the 2000 ms sleep, which keeps its stamp of 12.345678.
        // "second" begins after the sleep and gets 14.345678.
        IOLog("half\nsecond\n");
    });
    const olbin::kernel::KernelLog::Stamped all = machine.log().stamped_since(0, 4096);
    EXPECT_EQ(all.text, "[  12.345678] OlbinFirewire: first half\n[  14.345678] second\n");
    EXPECT_EQ(all.next, 2u);
    EXPECT_EQ(machine.log().stamped_since(1, 4096).text, "[  14.345678] second\n");
    // Nothing new: the same number comes back, so a follower asks again later.
    EXPECT_EQ(machine.log().stamped_since(2, 4096).text, "");
    EXPECT_EQ(machine.log().stamped_since(2, 4096).next, 2u);
    // A bound takes whole lines; a line longer than the bound alone is cut to fit.
    const auto first = machine.log().stamped_since(0, 50);
    // The first line takes 40 characters with its newline and the second 21. Together they make
    // 61, over the bound of 50, so only the first is returned and next is 1.
    EXPECT_EQ(first.text, "[  12.345678] OlbinFirewire: first half\n");
    EXPECT_EQ(first.next, 1u);
    // Nine characters of the line and a newline fill the bound of 10.
    EXPECT_EQ(machine.log().stamped_since(0, 10).text, "[  12.345\n");
}

TEST(Machine, LogNumbersSurviveTheDropOfOldLines) {
    olbin::kernel::KernelLog log;
    for (size_t i = 0; i < olbin::kernel::KernelLog::kMaxLines + 3; ++i) {
        log.write("line " + std::to_string(i) + "\n", 1000);
    }
    EXPECT_EQ(log.dropped_lines(), 3u);
    // Lines 0-2 are gone: asking for them starts at the oldest kept.
    const auto kept = log.stamped_since(1, 40);
    // The time of 1000 ns prints as 0.000001. Each stamped line here is 21 characters, so a second
    // one would make 42 and exceed the bound of 40; next is therefore 4.
    EXPECT_EQ(kept.text, "[   0.000001] line 3\n");
    EXPECT_EQ(kept.next, 4u);
}

TEST(Machine, UptimeFollowsTheMachineClock) {
    Machine machine;
    uint64_t abs = 0, ns = 0, back = 0, mach = 0, deadline = 0;
    clock_sec_t secs = 0;
    clock_nsec_t nsecs = 0;
    machine.run_for(1500ms);
    // The clock stands still while this thread runs without sleeping, so all the readings must
    // agree on 1.5 s exactly.
    ASSERT_TRUE(machine.run_thread("read", [&] {
        clock_get_uptime(&abs);
        absolutetime_to_nanoseconds(abs, &ns);
        nanoseconds_to_absolutetime(ns, &back);
        mach = mach_absolute_time();
        clock_get_system_nanotime(&secs, &nsecs);
        clock_interval_to_deadline(20, kMillisecondScale, &deadline);
    }));
    EXPECT_EQ(ns, 1500000000u);
    EXPECT_EQ(back, abs);
    EXPECT_EQ(mach, abs);
    EXPECT_EQ(secs, 1u);
    EXPECT_EQ(nsecs, 500000000u);
    // The deadline is now plus 20 ms: 1500000000 + 20000000. The sum in nanoseconds matches
    // because one unit of absolute time is one nanosecond here.
    EXPECT_EQ(deadline, 1520000000u);
}

TEST(Machine, SideBySideMachinesOnTheirOwnThreadsStayApart) {
    // Each call builds its machine on its own thread and runs it for exactly 50 periods, 150 ms
    // for a period of 3 and 350 ms for 7. The last tick falls on the end of the run and still
    // counts.
    auto run = [](int period_ms, int* count) {
        Machine machine;
        machine.spawn("ticker", [&] {
            for (int i = 0; i < 50; ++i) {
                IOSleep(static_cast<unsigned>(period_ms));
                ++*count;
            }
        });
        machine.run_for(std::chrono::milliseconds(period_ms * 50));
    };
    int first = 0, second = 0;
    std::thread t1(run, 3, &first);
    std::thread t2(run, 7, &second);
    // The counters are plain ints written on the other threads, so they may be read only after
    // both joins.
    t1.join();
    t2.join();
    EXPECT_EQ(first, 50);
    EXPECT_EQ(second, 50);
}

TEST(Machine, ClassesAreRegisteredPerMachine) {
    Machine a;
    Machine b;
    EXPECT_TRUE(a.classes().add(&IOService::gMetaClass));
    EXPECT_NE(a.classes().find("IOService"), nullptr);
    EXPECT_EQ(b.classes().find("IOService"), nullptr);
    // Creates the object from the class name alone, which works because the class was added to
    // this machine. The caller owns the result and releases it.
    OSObject* made = a.classes().alloc("IOService");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(OSDynamicCast(IOService, made), nullptr);
    made->release();
}

TEST(Machine, AtomicsReturnTheOldValue) {
    volatile SInt32 count = 5;
    volatile UInt32 bits = 0x10;
    void* volatile pointer = nullptr;
    int target = 0;
    // Each result is the value before the change: 5 goes to 6, back to 5, and then to 15.
    EXPECT_EQ(OSIncrementAtomic(&count), 5);
    EXPECT_EQ(OSDecrementAtomic(&count), 6);
    EXPECT_EQ(OSAddAtomic(10, &count), 5);
    EXPECT_EQ(count, 15);
    EXPECT_EQ(OSBitOrAtomic(0x3, &bits), 0x10u);
    EXPECT_EQ(bits, 0x13u);
    EXPECT_TRUE(OSCompareAndSwap(0x13, 0x20, &bits));
    // The first swap left 0x20, so the expected 0x13 no longer matches and nothing is stored.
    EXPECT_FALSE(OSCompareAndSwap(0x13, 0x30, &bits));
    EXPECT_EQ(bits, 0x20u);
    EXPECT_TRUE(OSCompareAndSwapPtr(nullptr, &target, &pointer));
    EXPECT_FALSE(OSCompareAndSwapPtr(nullptr, nullptr, &pointer));
    EXPECT_EQ(pointer, &target);
}

TEST(Machine, LockHandsOverInRequestOrderAndSleepsReleaseIt) {
    Machine machine;
    Machine::Scope scope(machine);
    IOLock* lock = IOLockAlloc();
    std::vector<std::string> order;
    int event = 0;
    machine.spawn("sleeper", [&] {
        IOLockLock(lock);
        order.push_back("sleeper waits");
        // Releases the lock while waiting, which lets the holder in, and takes it again before
        // returning. That is why the sleeper unlocks afterwards.
        EXPECT_EQ(IOLockSleep(lock, &event, THREAD_UNINT), THREAD_AWAKENED);
        order.push_back("sleeper woken");
        IOLockUnlock(lock);
    });
    machine.spawn("holder", [&] {
        IOLockLock(lock);
        order.push_back("holder");
        IOSleep(10);
        // Wakes one waiter, which still needs the lock and so goes on only after the unlock below.
        IOLockWakeup(lock, &event, true);
        IOLockUnlock(lock);
    });
    machine.run_for(1s);
    EXPECT_EQ(order, (std::vector<std::string>{"sleeper waits", "holder", "sleeper woken"}));
    IOLockFree(lock);
}

TEST(Machine, WorkerRunsPostedJobsInOrderAndAnswersCalls) {
    Machine machine;
    std::vector<int> ran;
    {
        olbin::kernel::Worker worker(machine, "connection");
        worker.post([&] { ran.push_back(1); });
        worker.post([&] {
            IOSleep(5);
            ran.push_back(2);
        });
        // The call waits its turn behind the two posted jobs. The second sleeps 5 ms, so the clock
        // reads 5 and the answer is 5 + 40 = 45.
        int answer = worker.call([&] { return static_cast<int>(machine.now() / 1ms) + 40; });
        EXPECT_EQ(answer, 45);
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // The worker was destroyed at the end of the block above, and its thread must have ended with
    // it.
    EXPECT_EQ(machine.scheduler().live_threads(), 0u);
}

// Jobs posted faster than the thread takes them share one wake: a wake per job piled up
// behind a busy worker in real mode and starved every other thread of the machine.
TEST(Machine, JobsPostedBeforeTheWorkerRunsShareOneWake) {
    Machine machine;
    // Declared before the worker, so it is still there for a job until the worker is gone.
    std::vector<int> ran;
    olbin::kernel::Worker worker(machine, "connection");
    // Lets the worker's thread start and go idle, so that the count taken next holds no event from
    // its start.
    machine.run_for(1ms);
    const size_t idle = machine.scheduler().pending_events();
    for (int i = 0; i < 50; ++i) {
        worker.post([&ran, i] { ran.push_back(i); });
    }
    // All 50 jobs wait in the queue behind a single scheduled event, because the machine has not
    // run since the first post.
    EXPECT_EQ(machine.scheduler().pending_events(), idle + 1);
    machine.run_for(1ms);
    EXPECT_EQ(ran.size(), 50u);
    // The queue was drained, so this post must schedule a wake again; otherwise the job would stay
    // in the queue.
    worker.post([&ran] { ran.push_back(50); });
    EXPECT_EQ(machine.scheduler().pending_events(), idle + 1) << "the next job gets its own wake";
    machine.run_for(1ms);
    EXPECT_EQ(ran.size(), 51u);
}

TEST(Machine, ShutdownStopsEveryDriverAndEndsEveryThread) {
    // Declared before the machine, so the journal outlives the drivers that write to it during
    // shutdown.
    kernel_test::JournalScope journal;
    auto machine = std::make_unique<Machine>();
    kernel_test::register_test_classes(*machine);
    {
        Machine::Scope scope(*machine);
        OSDictionary* personality = OSDictionary::withCapacity(3);
        for (auto [key, value] :
             {std::pair{"IOClass", "TestDriver"}, std::pair{"IOProviderClass", "IOResources"},
              std::pair{"Name", "Manager"}}) {
            OSString* s = OSString::withCString(value);
            personality->setObject(key, s);
            // The dictionary holds its own reference, so the local one is given up at once; the
            // same goes for the personality and its array below.
            s->release();
        }
        OSArray* personalities = OSArray::withCapacity(1);
        personalities->setObject(personality);
        personality->release();
        machine->catalogue().add_drivers(personalities);
        personalities->release();
    }
    auto* queue = new olbin::kernel::WaitQueue(machine->scheduler());
    // Nothing wakes this queue, so the thread can end only through shutdown.
    machine->spawn("stuck", [queue] { queue->wait(); });
    machine->run_for(1s);
    ASSERT_EQ(journal.entries, (std::vector<std::string>{"probe Manager@0", "start Manager@0"}));
    machine->shutdown();
    // The teardown entries carry the time 1000 because the machine ran for 1 s first. Their order
    // matters: the driver hears of the termination, is stopped, is detached from its provider and
    // only then freed.
    EXPECT_EQ(journal.entries,
              (std::vector<std::string>{"probe Manager@0", "start Manager@0",
                                        "willTerminate Manager@1000", "stop Manager@1000",
                                        "detach Manager@1000", "free Manager@1000"}));
    EXPECT_EQ(machine->scheduler().live_threads(), 0u);
    // Deleted after shutdown, since the stuck thread was waiting in it until then.
    delete queue;
}

} // namespace
