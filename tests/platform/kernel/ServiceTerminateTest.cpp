// Termination: the subtree becomes inactive at once; willTerminate runs top-down, then stop
// and detach bottom-up; a service still in its start is stopped only after its start
// returned, and only when it succeeded.
#include "TestServices.h"
#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSBoolean.h"
#include "platform/kernel/OSDictionary.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using kernel_test::JournalScope;
using kernel_test::TestDriver;
using kernel_test::TestNub;
using olbin::kernel::Machine;

namespace {

// A TestDriver personality matching providers of `provider_class` named `provider_name`.
OSDictionary* personality(const char* name, const char* provider_class, const char* provider_name,
                          bool registers, const char* waits_for = nullptr) {
    OSDictionary* d = OSDictionary::withCapacity(6);
    auto set = [&](const char* key, const char* value) {
        OSString* s = OSString::withCString(value);
        d->setObject(key, s);
        s->release();
    };
    set("IOClass", "TestDriver");
    set("IOProviderClass", provider_class);
    set("IONameMatch", provider_name);
    set("Name", name);
    // Every driver in its own category, so siblings all start.
    set("IOMatchCategory", name);
    if (waits_for)
        set("StartWaitsFor", waits_for);
    d->setObject("Registers", OSBoolean::withBoolean(registers));
    return d;
}

struct TerminateFixture : ::testing::Test {
    Machine machine;
    Machine::Scope scope{machine};
    JournalScope journal;
    TestNub* nub = nullptr;

    TerminateFixture() { kernel_test::register_test_classes(machine); }

    void add(std::vector<OSDictionary*> personalities) {
        OSArray* array = OSArray::withCapacity(4);
        for (OSDictionary* p : personalities) {
            array->setObject(p);
            p->release();
        }
        machine.catalogue().add_drivers(array);
        array->release();
    }
    void plug() {
        ASSERT_TRUE(machine.run_thread("plug", [&] {
            nub = new TestNub;
            nub->init();
            nub->setName("nub");
            nub->attach(machine.root());
            nub->registerService();
            nub->release();
        }));
    }
    // Entries of the journal that start with one of the given verbs.
    std::vector<std::string> only(std::initializer_list<const char*> verbs) {
        std::vector<std::string> picked;
        for (const std::string& entry : journal.entries)
            for (const char* verb : verbs)
                if (entry.rfind(std::string(verb) + " ", 0) == 0)
                    picked.push_back(entry);
        return picked;
    }
};

TEST_F(TerminateFixture, WillTerminateTopDownThenStopAndDetachBottomUp) {
    // nub <- D <- (C1, C2): D registers itself in start, and C1 and C2 match on D.
    add({personality("D", "TestNub", "nub", true), personality("C1", "TestDriver", "D", false),
         personality("C2", "TestDriver", "D", false)});
    plug();
    machine.run_for(2s);
    auto* driver = static_cast<IOService*>(nub->getClient());
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->getChildCount(), 2u);

    journal.entries.clear();
    ASSERT_TRUE(machine.run_thread("unplug", [&] {
        nub->retain();
        EXPECT_TRUE(nub->terminate());
        // Phase 1 is immediate: the whole subtree is inactive before terminate returns.
        EXPECT_TRUE(nub->isInactive());
        EXPECT_TRUE(driver->isInactive());
        EXPECT_TRUE(driver->getClient()->isInactive());
        EXPECT_FALSE(nub->terminate());
    }));
    machine.run_for(1s);
    EXPECT_EQ(only({"willTerminate", "stop", "detach"}),
              (std::vector<std::string>{"willTerminate D@2000", "willTerminate C1@2000",
                                        "willTerminate C2@2000", "stop C2@2000", "detach C2@2000",
                                        "stop C1@2000", "detach C1@2000", "stop D@2000",
                                        "detach D@2000"}));
    EXPECT_EQ(nub->getChildCount(), 0u);
    EXPECT_EQ(nub->getProvider(), nullptr);
    nub->release();
}

TEST_F(TerminateFixture, StartThatIsStillWaitingIsStoppedOnlyAfterItReturns) {
    // D's start waits up to 25 s for a registered TestDriver; the nub goes away at 1 s, such
    // a driver (the manager, on IOResources) appears at 5 s: D's start succeeds at 5 s and D
    // is stopped then, not before.
    add({personality("D", "TestNub", "nub", false, "TestDriver")});
    plug();
    machine.run_for(1s);
    ASSERT_TRUE(nub->getClient() && nub->getClient()->isStarting());
    nub->retain();
    ASSERT_TRUE(machine.run_thread("unplug", [&] { nub->terminate(); }));
    machine.run_for(4s);
    add({personality("Manager", "IOResources", "IOResources", true)});
    machine.run_for(1s);
    EXPECT_EQ(only({"willTerminate", "start", "stop", "detach"}),
              (std::vector<std::string>{"start D@0", "willTerminate D@1000", "start Manager@5000",
                                        "start found D@5000", "stop D@5000", "detach D@5000"}));
    nub->release();
}

TEST_F(TerminateFixture, StartThatFailsAfterTerminationIsDetachedWithoutStop) {
    add({personality("D", "TestNub", "nub", false, "TestDriver")});
    plug();
    machine.run_for(1s);
    nub->retain();
    ASSERT_TRUE(machine.run_thread("unplug", [&] { nub->terminate(); }));
    machine.run_for(30s);
    EXPECT_EQ(only({"willTerminate", "start", "stop", "detach"}),
              (std::vector<std::string>{"start D@0", "willTerminate D@1000",
                                        "start timed out D@25000", "detach D@25000"}));
    EXPECT_EQ(nub->getChildCount(), 0u);
    nub->release();
}

TEST_F(TerminateFixture, InactiveProviderTakesNoNewClientsAndIsNotFound) {
    plug();
    nub->retain();
    ASSERT_TRUE(machine.run_thread("unplug", [&] { nub->terminate(); }));
    bool attached = true;
    IOService* found = nullptr;
    ASSERT_TRUE(machine.run_thread("late client", [&] {
        auto* late = new TestDriver;
        late->init();
        attached = late->attach(nub);
        late->release();
        OSDictionary* matching = IOService::nameMatching("nub");
        found = IOService::copyMatchingService(matching);
        matching->release();
    }));
    EXPECT_FALSE(attached);
    EXPECT_EQ(found, nullptr);
    nub->release();
}

} // namespace
