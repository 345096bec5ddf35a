// The work loop's gate: held across IOSleep, recursive for its owner, handed to waiters in
// the order they came; inline events keep running while it is held.
#include "platform/kernel/Gate.h"

#include "platform/kernel/IOCommandGate.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/Machine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using olbin::kernel::Machine;
using olbin::kernel::Nanos;

namespace {

// Collects events as "what@ms", with the machine's time cut to whole milliseconds, so that one
// comparison checks both order and timing.
struct Recorder {
    Machine& machine;
    std::vector<std::string> events;
    void note(const std::string& what) {
        events.push_back(what + "@" + std::to_string(machine.now() / 1ms));
    }
};

// Runs as a gate action, so the calling thread owns the gate for the whole 100 ms sleep. The two
// notes mark the start and end of that ownership.
IOReturn sleep_100ms(OSObject*, void* recorder, void*, void*, void*) {
    auto* r = static_cast<Recorder*>(recorder);
    r->note("A in");
    IOSleep(100);
    r->note("A out");
    return kIOReturnSuccess;
}

IOReturn note_b(OSObject*, void* recorder, void*, void*, void*) {
    static_cast<Recorder*>(recorder)->note("B in");
    return kIOReturnSuccess;
}

struct GateFixture : ::testing::Test {
    Machine machine;
    // Declared after the machine and so destroyed before it; the scope must not outlive the
    // machine it refers to.
    Machine::Scope scope{machine};
    IOWorkLoop* loop = nullptr;
    IOCommandGate* gate = nullptr;

    void SetUp() override {
        ASSERT_TRUE(machine.run_thread("setup", [&] {
            loop = IOWorkLoop::workLoop();
            gate = IOCommandGate::commandGate(nullptr);
            loop->addEventSource(gate);
        }));
    }
    void TearDown() override {
        machine.run_thread("teardown", [&] {
            // The gate is taken off the loop while both still exist; only then are the references
            // from SetUp given up.
            loop->removeEventSource(gate);
            gate->release();
            loop->release();
        });
    }
};

TEST_F(GateFixture, SleeperHoldsTheGateWhileInlineEventsRunOnTime) {
    Recorder recorder{machine, {}};
    bool gate_held_at_60 = false;
    // Starts at -1, a time the clock does not show, so a B that never got through the gate cannot
    // pass the check.
    Nanos b_returned{-1};
    machine.spawn("A", [&] { gate->runAction(sleep_100ms, &recorder); });
    machine.scheduler().schedule_at(50ms, [&] {
        // The scheduled event runs inline and must not take a gate itself, so it spawns a thread
        // that may block there. B asks at 50 ms and waits until A leaves at 100 ms.
        machine.spawn("B", [&] {
            recorder.note("B asks");
            EXPECT_EQ(gate->runAction(note_b, &recorder), kIOReturnSuccess);
            b_returned = machine.now();
        });
    });
    machine.scheduler().schedule_at(
        60ms,
        [&] {
            recorder.note("firewire");
            // Looks at the owner without asking for the gate, which an inline event may do. A is
            // still asleep inside, so there must be one.
            gate_held_at_60 = loop->gate().owner() != nullptr;
        },
        "firewire");
    machine.run_for(1s);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"A in@0", "B asks@50", "firewire@60",
                                                         "A out@100", "B in@100"}));
    EXPECT_TRUE(gate_held_at_60);
    EXPECT_EQ(b_returned, 100ms);
}

IOReturn nested(OSObject*, void* gatePtr, void* depthPtr, void*, void*) {
    auto* g = static_cast<IOCommandGate*>(gatePtr);
    int* depth = static_cast<int*>(depthPtr);
    // Calls itself through the gate until the depth is 3: calls one and two go in again while the
    // thread already owns the gate, and call three returns. A gate that was not recursive would
    // block on the second.
    if (++*depth < 3)
        return g->runAction(nested, gatePtr, depthPtr);
    return kIOReturnSuccess;
}

TEST_F(GateFixture, OwnerMayTakeTheGateAgain) {
    int depth = 0;
    IOReturn result = kIOReturnError;
    ASSERT_TRUE(
        machine.run_thread("nested", [&] { result = gate->runAction(nested, gate, &depth); }));
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(depth, 3);
    // Each nested call must give back its own hold; one left over would keep an owner here.
    EXPECT_EQ(loop->gate().owner(), nullptr);
}

TEST_F(GateFixture, WaitersGetTheGateInTheOrderTheyAsked) {
    Recorder recorder{machine, {}};
    machine.spawn("holder", [&] { gate->runAction(sleep_100ms, &recorder); });
    for (int i = 0; i < 4; ++i) {
        // The index is copied, since the loop has finished before these events run. The requests
        // come at 10, 20, 30 and 40 ms, all while the holder sleeps, so the four waiters enter at
        // 100 ms in that order.
        machine.scheduler().schedule_at(Nanos(10ms * (i + 1)), [&, i] {
            machine.spawn("w" + std::to_string(i), [&, i] {
                gate->runAction(
                    [](OSObject*, void* r, void* n, void*, void*) -> IOReturn {
                        static_cast<Recorder*>(r)->note(
                            "w" + std::to_string(reinterpret_cast<intptr_t>(n)));
                        return kIOReturnSuccess;
                    },
                    &recorder, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
            });
        });
    }
    machine.run_for(1s);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"A in@0", "A out@100", "w0@100", "w1@100",
                                                         "w2@100", "w3@100"}));
}

TEST_F(GateFixture, CommandGateRefusesWhenDisabledOrDetached) {
    // The results start as success, so an answer that was never stored cannot pass for a refusal.
    IOReturn disabled = kIOReturnSuccess;
    IOReturn detached = kIOReturnSuccess;
    IOReturn no_action = kIOReturnSuccess;
    ASSERT_TRUE(machine.run_thread("refusals", [&] {
        gate->disable();
        disabled = gate->runAction(note_b, nullptr);
        // Enabled again first, so that the missing action is the one reason left for the next
        // refusal.
        gate->enable();
        no_action = gate->runAction(nullptr);
        // This gate is never added to a work loop, so it has nothing to run the action under and
        // answers that it is not ready.
        IOCommandGate* loose = IOCommandGate::commandGate(nullptr);
        detached = loose->runAction(note_b, nullptr);
        loose->release();
    }));
    EXPECT_EQ(disabled, kIOReturnNotPermitted);
    EXPECT_EQ(no_action, kIOReturnBadArgument);
    EXPECT_EQ(detached, kIOReturnNotReady);
}

TEST_F(GateFixture, CommandSleepReleasesTheGateUntilWoken) {
    Recorder recorder{machine, {}};
    // Only the address counts: commandSleep and commandWakeup must be given the same one to meet.
    int token = 0;
    machine.spawn("sleeper", [&] {
        gate->runAction(
            [](OSObject*, void* g, void* r, void* t, void*) -> IOReturn {
                auto* rec = static_cast<Recorder*>(r);
                rec->note("sleeping");
                // Gives up the gate while it waits and holds it again on return. Without that the
                // waker could not enter at 30 ms, and the sleeper would wait forever.
                IOReturn woke = static_cast<IOCommandGate*>(g)->commandSleep(t);
                rec->note(woke == kIOReturnSuccess ? "woken" : "timed out");
                return woke;
            },
            gate, &recorder, &token);
    });
    machine.scheduler().schedule_at(30ms, [&] {
        machine.spawn("waker", [&] {
            gate->runAction(
                [](OSObject*, void* g, void* r, void* t, void*) -> IOReturn {
                    static_cast<Recorder*>(r)->note("waking");
                    static_cast<IOCommandGate*>(g)->commandWakeup(t);
                    return kIOReturnSuccess;
                },
                gate, &recorder, &token);
        });
    });
    machine.run_for(1s);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"sleeping@0", "waking@30", "woken@30"}));
}

using GateDeathTest = GateFixture;

TEST_F(GateDeathTest, InlineEventThatTakesTheGateAborts) {
    // This style starts the test program afresh for the child process instead of carrying on from
    // a plain fork, which matters when threads may already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            machine.post([&] { gate->runAction(note_b, nullptr); });
            machine.run_for(1ms);
        },
        "inline event must never take a gate");
}

} // namespace
