// Timer rules: re-arming replaces the deadline; cancel also removes a firing that waits for
// the gate; a disabled timer cannot be armed; firings held up by the gate run afterwards in
// deadline order, first-in first-out at equal deadlines.
#include "platform/kernel/IOCommandGate.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOTimerEventSource.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/Machine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using olbin::kernel::Machine;
using olbin::kernel::Nanos;

namespace {

// The owner of the timers: records each firing with its time and what held the gate.
class TimerOwner : public OSObject {
public:
    Machine* machine = nullptr;
    IOWorkLoop* loop = nullptr;
    std::vector<std::string> firings;
    // Starts true and is only ever cleared, so one bad firing is enough to fail the check. It also
    // stays true when nothing fires, so a test has to check the firings too.
    bool always_gated_on_loop_thread = true;
};

struct TimerFixture : ::testing::Test {
    Machine machine;
    TimerOwner* owner = nullptr;
    IOWorkLoop* loop = nullptr;
    IOCommandGate* gate = nullptr;
    std::vector<IOTimerEventSource*> timers;

    // A static action cannot see the fixture's list of timers, so it records the sender's address
    // as a number, and name_of() turns that into an index later. The time is in whole milliseconds
    // of machine time.
    static void fired(OSObject* object, IOTimerEventSource* sender) {
        auto* self = static_cast<TimerOwner*>(object);
        if (!self->loop->inGate() || !self->loop->onThread())
            self->always_gated_on_loop_thread = false;
        self->firings.push_back(std::to_string(reinterpret_cast<intptr_t>(sender)) + "@" +
                                std::to_string(self->machine->now() / 1ms));
    }

    void SetUp() override {
        ASSERT_TRUE(machine.run_thread("setup", [&] {
            owner = new TimerOwner;
            owner->machine = &machine;
            loop = IOWorkLoop::workLoop();
            owner->loop = loop;
            gate = IOCommandGate::commandGate(owner);
            loop->addEventSource(gate);
        }));
    }
    // Undoes SetUp() on a machine thread. The sources leave the loop before the loop itself is
    // released, and the owner goes last because the timers and the gate were created with it.
    void TearDown() override {
        machine.run_thread("teardown", [&] {
            for (IOTimerEventSource* timer : timers) {
                loop->removeEventSource(timer);
                timer->release();
            }
            loop->removeEventSource(gate);
            gate->release();
            loop->release();
            owner->release();
        });
    }

    // Timers are named by their index in the firing records.
    IOTimerEventSource* make_timer() {
        IOTimerEventSource* timer = nullptr;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(machine.run_thread("make timer", [&] {
            timer = IOTimerEventSource::timerEventSource(owner, fired);
            loop->addEventSource(timer);
        }));
        // The position in this list is the timer's name, and TearDown() removes and releases every
        // timer in it. A test must not release such a timer itself.
        timers.push_back(timer);
        return timer;
    }
    // Replaces the address before the '@' by the timer's index: the record of the second timer
    // made, fired at 15 ms, becomes "t1@15". A record with an unknown address is returned as it
    // is, so it shows up in the failed comparison.
    std::string name_of(const std::string& record) {
        auto at = record.find('@');
        intptr_t address = std::stoll(record.substr(0, at));
        for (size_t i = 0; i < timers.size(); ++i)
            if (reinterpret_cast<intptr_t>(timers[i]) == address)
                return "t" + std::to_string(i) + record.substr(at);
        return record;
    }
    std::vector<std::string> firings() {
        std::vector<std::string> named;
        for (const std::string& record : owner->firings)
            named.push_back(name_of(record));
        return named;
    }
    // Holds the gate from `from` for `duration` on a thread of its own.
    void hold_gate(Nanos from, unsigned ms) {
        // The event only spawns a thread, and that thread does the sleeping. Because it sleeps
        // inside the gate's action, the gate stays held for the whole time and timers that fall
        // due meanwhile have to wait.
        machine.scheduler().schedule_at(from, [this, ms] {
            machine.spawn("holder", [this, ms] {
                // The action is a plain function pointer, so its lambda can capture nothing. The
                // duration travels as an integer in the first pointer argument and is cast back
                // inside.
                gate->runAction(
                    [](OSObject*, void* duration, void*, void*, void*) -> IOReturn {
                        IOSleep(static_cast<unsigned>(reinterpret_cast<uintptr_t>(duration)));
                        return kIOReturnSuccess;
                    },
                    reinterpret_cast<void*>(static_cast<uintptr_t>(ms)));
            });
        });
    }
    // `when` is a point in machine time, not a delay, so the order in which a test lists its
    // events does not matter if their times differ.
    void at(Nanos when, std::function<void()> fn) {
        machine.scheduler().schedule_at(when, std::move(fn));
    }
};

TEST_F(TimerFixture, FiresAtItsDeadlineOnTheLoopThreadWithTheGate) {
    IOTimerEventSource* t0 = make_timer();
    at(0ms, [&] { EXPECT_EQ(t0->setTimeoutMS(25), kIOReturnSuccess); });
    machine.run_for(1s);
    EXPECT_EQ(firings(), (std::vector<std::string>{"t0@25"}));
    EXPECT_TRUE(owner->always_gated_on_loop_thread);
}

// t0 is first due at 100, but arming it again at 50 moves it to 50 + 100 = 150. t1 is first due at
// 30 and moves forward to 10 + 5 = 15. Neither old deadline may leave a firing behind, so exactly
// two records are expected.
TEST_F(TimerFixture, RearmingAPendingTimerReplacesItsDeadline) {
    IOTimerEventSource* t0 = make_timer();
    IOTimerEventSource* t1 = make_timer();
    at(0ms, [&] {
        t0->setTimeoutMS(100);
        t1->setTimeoutUS(30000);
    });
    at(50ms, [&] { t0->setTimeoutMS(100); });
    at(10ms, [&] { t1->setTimeoutUS(5000); });
    machine.run_for(1s);
    EXPECT_EQ(firings(), (std::vector<std::string>{"t1@15", "t0@150"}));
}

// A timeout of zero is a valid deadline, not a request to cancel: the timer armed at 40 fires at
// 40.
TEST_F(TimerFixture, ArmingAtZeroFromAnInlineEventFiresAtOnce) {
    IOTimerEventSource* t0 = make_timer();
    at(40ms, [&] { t0->setTimeoutMS(0); });
    machine.run_for(1s);
    EXPECT_EQ(firings(), (std::vector<std::string>{"t0@40"}));
}

// The gate is held from 0 to 100. t0 falls due at 1 + 49 = 50 and t1 at 1 + 59 = 60, so at 70 both
// have expired and wait for the gate. t0 still counts as armed then, and cancelling it leaves only
// t1 to run at 100.
TEST_F(TimerFixture, CancelRemovesAFiringThatWaitsForTheGate) {
    IOTimerEventSource* t0 = make_timer();
    IOTimerEventSource* t1 = make_timer();
    hold_gate(0ms, 100);
    at(1ms, [&] {
        t0->setTimeoutMS(49);
        t1->setTimeoutMS(59);
    });
    at(70ms, [&] {
        EXPECT_TRUE(t0->isArmed());
        t0->cancelTimeout();
        EXPECT_FALSE(t0->isArmed());
    });
    machine.run_for(1s);
    EXPECT_EQ(firings(), (std::vector<std::string>{"t1@100"}));
}

// t0 would fire at 20 but is disabled at 10, and enabling it at 30 does not bring the old deadline
// back. t1 is refused while disabled, then armed at 30 for 5 ms, so the single firing comes at 35.
TEST_F(TimerFixture, DisabledTimerCannotBeArmedAndDisableCancels) {
    IOTimerEventSource* t0 = make_timer();
    IOTimerEventSource* t1 = make_timer();
    IOReturn armed_disabled = kIOReturnSuccess;
    at(0ms, [&] {
        t0->setTimeoutMS(20);
        t1->disable();
        armed_disabled = t1->setTimeoutMS(10);
    });
    at(10ms, [&] { t0->disable(); });
    at(30ms, [&] {
        t0->enable();
        t1->enable();
        t1->setTimeoutMS(5);
    });
    machine.run_for(1s);
    EXPECT_EQ(armed_disabled, kIOReturnNotPermitted);
    EXPECT_EQ(firings(), (std::vector<std::string>{"t1@35"}));
}

TEST_F(TimerFixture, FiringsHeldUpByTheGateRunInDeadlineOrderThenArmingOrder) {
    // t0 due at 60, t1 and t2 both at 40 (t1 armed first), t3 at 80; the gate is held from 0
    // to 100 ms, so all four run at 100 in the order t1, t2, t0, t3.
    std::vector<IOTimerEventSource*> t = {make_timer(), make_timer(), make_timer(), make_timer()};
    hold_gate(0ms, 100);
    at(0ms, [&] {
        t[0]->setTimeoutMS(60);
        t[1]->setTimeoutMS(40);
        t[2]->setTimeoutMS(40);
    });
    // Armed with the same delay as t[0] but 20 ms later, so it is due at 80. This shows that the
    // order goes by the absolute deadline and not by the length of the delay.
    at(20ms, [&] { t[3]->setTimeoutMS(60); });
    machine.run_for(1s);
    EXPECT_EQ(firings(), (std::vector<std::string>{"t1@100", "t2@100", "t0@100", "t3@100"}));
}

// The timer is never added to a loop, so arming it fails. It is released here and kept out of the
// list, since TearDown() would otherwise remove it from a loop it never joined.
TEST_F(TimerFixture, TimerWithoutAWorkLoopIsNotReady) {
    IOReturn result = kIOReturnSuccess;
    ASSERT_TRUE(machine.run_thread("loose", [&] {
        IOTimerEventSource* loose = IOTimerEventSource::timerEventSource(owner, fired);
        result = loose->setTimeoutMS(1);
        loose->release();
    }));
    EXPECT_EQ(result, kIOReturnNotReady);
}

// Each new timeout counts from the firing that sets it, which gives 200, 400 and 600. The third
// firing finds three records and does not arm again, so the run of 2 s ends with no further
// entries.
TEST_F(TimerFixture, ActionMayRearmItsOwnTimer) {
    IOTimerEventSource* t0 = nullptr;
    ASSERT_TRUE(machine.run_thread("make", [&] {
        t0 = IOTimerEventSource::timerEventSource(owner, [](OSObject* o, IOTimerEventSource* s) {
            auto* self = static_cast<TimerOwner*>(o);
            self->firings.push_back(std::to_string(self->machine->now() / 1ms));
            if (self->firings.size() < 3)
                s->setTimeoutMS(200);
        });
        loop->addEventSource(t0);
    }));
    // The timer was made without make_timer(), so it is listed by hand for TearDown() to remove
    // and release.
    timers.push_back(t0);
    at(0ms, [&] { t0->setTimeoutMS(200); });
    machine.run_for(2s);
    EXPECT_EQ(owner->firings, (std::vector<std::string>{"200", "400", "600"}));
}

} // namespace

namespace {

// A work loop whose last reference goes in one of its own timer actions: the loop ends once
// that dispatch has unwound (checked for use after free by the sanitizer build).
TEST(WorkLoopLifetime, LastReleaseInsideItsOwnTimerAction) {
    Machine machine;
    struct Owner : OSObject {
        IOWorkLoop* loop = nullptr;
        IOTimerEventSource* timer = nullptr;
        bool fired = false;
    };
    auto* owner = new Owner;
    ASSERT_TRUE(machine.run_thread("setup", [&] {
        owner->loop = IOWorkLoop::workLoop();
        owner->timer =
            IOTimerEventSource::timerEventSource(owner, [](OSObject* o, IOTimerEventSource*) {
                auto* self = static_cast<Owner*>(o);
                self->fired = true;
                // The source is removed while the loop is still held, and the loop's reference is
                // dropped last. Both releases happen while the loop is still dispatching this very
                // timer.
                self->loop->removeEventSource(self->timer);
                self->timer->release();
                self->loop->release();
            });
        owner->loop->addEventSource(owner->timer);
        owner->timer->setTimeoutMS(10);
    }));
    machine.run_for(1s);
    EXPECT_TRUE(owner->fired);
    // No live thread means the loop's own thread has ended, not merely that the action ran.
    EXPECT_EQ(machine.scheduler().live_threads(), 0u);
    // The owner must outlive the run, because the action writes to it and `fired` is read from it
    // above.
    owner->release();
}

TEST(WorkLoopLifetime, ReleasedWhileIdleEndsItsThread) {
    Machine machine;
    IOWorkLoop* loop = nullptr;
    ASSERT_TRUE(machine.run_thread("setup", [&] { loop = IOWorkLoop::workLoop(); }));
    // The setup thread has finished, so the one thread counted is the idle loop's.
    EXPECT_EQ(machine.scheduler().live_threads(), 1u);
    ASSERT_TRUE(machine.run_thread("release", [&] { loop->release(); }));
    // The loop's thread needs a turn to notice the release and end, so the count is checked only
    // after the machine has run a little.
    machine.run_for(1ms);
    EXPECT_EQ(machine.scheduler().live_threads(), 0u);
}

} // namespace
