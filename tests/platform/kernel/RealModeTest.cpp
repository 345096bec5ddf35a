// Real mode: the clock follows the wall clock, events run in time order and never before
// their time, and outside threads post work and wait for its answers.
#include "TestServices.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/Worker.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using olbin::kernel::ClockMode;
using olbin::kernel::Machine;
using olbin::kernel::MachineOptions;
using olbin::kernel::Nanos;
using olbin::kernel::Scheduler;

namespace {

TEST(RealMode, EventsRunInTimeOrderAndNeverEarly) {
    Machine machine(MachineOptions{.mode = ClockMode::Real});
    struct Ran {
        int index;
        Nanos due;
        Nanos at;
    };
    std::mutex mutex;
    std::vector<Ran> ran;
    const Nanos base = machine.now();
    const std::vector<Nanos> offsets = {30ms, 5ms, 20ms, 5ms, 12ms, 1ms};
    for (size_t i = 0; i < offsets.size(); ++i) {
        Nanos due = base + offsets[i];
        machine.scheduler().schedule_at(due, [&, i, due] {
            std::lock_guard lock(mutex);
            ran.push_back({static_cast<int>(i), due, machine.now()});
        });
    }
    ASSERT_TRUE(machine.run_until(
        [&] {
            std::lock_guard lock(mutex);
            return ran.size() == offsets.size();
        },
        10s));
    std::lock_guard lock(mutex);
    std::vector<int> order;
    for (size_t i = 0; i < ran.size(); ++i) {
        order.push_back(ran[i].index);
        EXPECT_GE(ran[i].at, ran[i].due);
        if (i > 0) {
            EXPECT_GE(ran[i].due, ran[i - 1].due);
        }
    }
    EXPECT_EQ(order, (std::vector<int>{5, 1, 3, 4, 2, 0}));
}

struct Seen {
    std::string what;
    Nanos at;       // the time it read
    Nanos late{0};  // how long after that the wall clock had gone on
};

// Cycle-like events every 125 us, scheduled inside the machine as the devices schedule theirs,
// and a thread that sleeps between them: what each reads as the time and the order they run in,
// on one machine. Watched: the outside thread waits with run_until (an onlooker); else it only
// sleeps, and nobody looks on.
std::vector<Seen> run_cycles(ClockMode mode, bool watched = true) {
    Machine machine(MachineOptions{.mode = mode});
    std::mutex mutex;
    std::vector<Seen> seen;
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        const Nanos at = machine.now();
        seen.push_back({std::move(what), at, machine.clock().wall_now() - at});
    };
    const Nanos base = machine.now() + 2ms;
    machine.scheduler().schedule_at(base - 1ms, [&] {
        for (int i = 0; i < 24; ++i) {
            machine.scheduler().schedule_at(base + i * 125us,
                                            [&, i] { note("cycle " + std::to_string(i)); });
        }
        // Well after the thread: nothing else is left to wake the loop for it.
        machine.scheduler().schedule_at(base + 30ms, [&] { note("last"); });
        machine.scheduler().schedule_at(base, [&] {
            machine.spawn("sleeper", [&] {
                IOSleep(1);
                note("thread");
            });
        });
    });
    const auto all_seen = [&] {
        std::lock_guard lock(mutex);
        return seen.size() == 26;
    };
    if (watched) {
        EXPECT_TRUE(machine.run_until(all_seen, 10s));
    } else {
        std::this_thread::sleep_for(Scheduler::kUnwatchedSlack * 5);
        EXPECT_TRUE(all_seen());
    }
    std::lock_guard lock(mutex);
    std::vector<Seen> relative;
    for (const Seen& one : seen) {
        relative.push_back({one.what, one.at - base, one.late});
    }
    return relative;
}

void expect_virtual_order_and_times(const std::vector<Seen>& real_run,
                                    const std::vector<Seen>& virtual_run) {
    ASSERT_EQ(real_run.size(), virtual_run.size());
    for (size_t i = 0; i < real_run.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(real_run[i].what, virtual_run[i].what);
        // A late event still reads the time it was due at.
        EXPECT_EQ(real_run[i].at, virtual_run[i].at);
    }
}

TEST(RealMode, EventsCaughtUpInOneWakeRunInVirtualOrderAtTheirDueTimes) {
    expect_virtual_order_and_times(run_cycles(ClockMode::Real), run_cycles(ClockMode::Virtual));
}

TEST(RealMode, WithoutAnOnlookerPerCycleWorkWaitsAndIsCaughtUpInVirtualOrder) {
    const std::vector<Seen> real_run = run_cycles(ClockMode::Real, false);
    expect_virtual_order_and_times(real_run, run_cycles(ClockMode::Virtual));
    ASSERT_FALSE(real_run.empty());
    EXPECT_EQ(real_run.back().what, "last");
    EXPECT_GE(real_run.back().late, Scheduler::kUnwatchedSlack / 2);
}

// A machine slower than real time (a sanitizer build) lags behind the wall clock: work an
// outside thread posts then runs at the machine's present, not after every cycle that came due
// since (a socket request waited behind an ever longer backlog); and the lag is bounded.
TEST(RealMode, WorkPostedWhileTheMachineLagsRunsAtItsPresent) {
    Machine machine(MachineOptions{.mode = ClockMode::Real});
    std::mutex mutex;
    std::vector<std::string> order;
    std::atomic<bool> posted{false};
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    // A chain of cycles every 125 us; the first one holds the loop 30 ms of wall time, so the
    // machine is 240 cycles behind when the outside work comes.
    std::function<void(int)> cycle = [&](int i) {
        note("cycle " + std::to_string(i));
        if (i == 0) {
            while (!posted.load())
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(30ms);
        }
        if (i < 300)
            machine.scheduler().schedule_after(125us, [&, i] { cycle(i + 1); });
    };
    machine.scheduler().schedule_at(machine.now() + 2ms, [&] { cycle(0); });
    std::thread outside([&] {
        std::this_thread::sleep_for(5ms);
        machine.post([&] { note("posted"); });
        posted = true;
    });
    outside.join();
    ASSERT_TRUE(machine.run_until(
        [&] {
            std::lock_guard lock(mutex);
            return order.size() == 302;
        },
        10s));
    std::lock_guard lock(mutex);
    const auto at = std::find(order.begin(), order.end(), "posted") - order.begin();
    EXPECT_LE(at, 2) << "the posted work ran after " << at << " cycles";
}

TEST(RealMode, AMachineFarBehindTheWallClockSlipsInsteadOfFallingFurtherBehind) {
    Machine machine(MachineOptions{.mode = ClockMode::Real});
    std::atomic<int64_t> first{0}, second{0}, wall{0};
    machine.scheduler().schedule_at(machine.now() + 1ms, [&] {
        first = machine.now().count();
        std::this_thread::sleep_for(Scheduler::kMostLag + 100ms);
        machine.scheduler().schedule_after(125us, [&] {
            second = machine.now().count();
            wall = machine.clock().wall_now().count();
        });
    });
    ASSERT_TRUE(machine.run_until([&] { return second.load() != 0; }, 10s));
    EXPECT_GT(second - first, 90'000'000) << "the late work read a slipped time";
    EXPECT_LE(wall - second, Scheduler::kMostLag.count() + 50'000'000);
}

TEST(RealMode, OutsideThreadsReadTheWallClockNeverBehindTheMachine) {
    Machine machine(MachineOptions{.mode = ClockMode::Real});
    Nanos inside{0};
    ASSERT_TRUE(machine.run_thread("read", [&] { inside = machine.now(); }));
    EXPECT_GE(machine.now(), inside);
}

TEST(RealMode, SleepsWaitForRealAndOutsideThreadsGetAnswers) {
    Machine machine(MachineOptions{.mode = ClockMode::Real});
    olbin::kernel::Worker worker(machine, "connection");
    auto wall_start = std::chrono::steady_clock::now();
    Nanos slept = worker.call([&] {
        Nanos before = machine.now();
        IOSleep(20);
        return machine.now() - before;
    });
    EXPECT_GE(slept, 20ms);
    EXPECT_GE(std::chrono::steady_clock::now() - wall_start, 20ms);

    // Several outside threads at once: each answer comes back to its own caller.
    std::vector<std::thread> callers;
    std::vector<int> answers(4, -1);
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&, i] { answers[i] = worker.call([i] { return i * i; }); });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(answers, (std::vector<int>{0, 1, 4, 9}));
}

TEST(RealMode, DriversMatchFromAnOutsideThreadAndStopAtShutdown) {
    kernel_test::JournalScope journal;
    Machine machine(MachineOptions{.mode = ClockMode::Real});
    kernel_test::register_test_classes(machine);
    OSDictionary* personality = OSDictionary::withCapacity(3);
    for (auto [key, value] :
         {std::pair{"IOClass", "TestDriver"}, std::pair{"IOProviderClass", "IOResources"},
          std::pair{"Name", "Manager"}}) {
        OSString* string = OSString::withCString(value);
        personality->setObject(key, string);
        string->release();
    }
    OSArray* personalities = OSArray::withCapacity(1);
    personalities->setObject(personality);
    personality->release();
    // No Scope: the catalogue takes drivers from any thread and matches inside the machine.
    ASSERT_TRUE(machine.catalogue().add_drivers(personalities));
    personalities->release();
    auto started = [&] {
        return std::find_if(journal.entries.begin(), journal.entries.end(), [](const auto& e) {
                   return e.rfind("start Manager", 0) == 0;
               }) != journal.entries.end();
    };
    ASSERT_TRUE(machine.run_until(started, 10s));
    machine.shutdown();
    std::vector<std::string> verbs;
    for (const std::string& entry : journal.entries)
        verbs.push_back(entry.substr(0, entry.find('@')));
    EXPECT_EQ(verbs,
              (std::vector<std::string>{"probe Manager", "start Manager", "willTerminate Manager",
                                        "stop Manager", "detach Manager", "free Manager"}));
}

} // namespace
