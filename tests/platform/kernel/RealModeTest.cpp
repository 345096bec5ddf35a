// Real mode: the clock follows the wall clock, events run in time order and never before
// their time, and outside threads post work and wait for its answers.
#include "TestServices.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/Worker.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using olbin::kernel::ClockMode;
using olbin::kernel::Machine;
using olbin::kernel::MachineOptions;
using olbin::kernel::Nanos;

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
