// Matching: personalities against providers (class, properties, family keys, resources),
// probe scores and match categories; service waits in virtual time; messages; notifications.
#include "TestServices.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IONotifier.h"
#include "platform/kernel/IOResources.h"
#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSBoolean.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSIterator.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSSymbol.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

using namespace std::chrono_literals;
using kernel_test::JournalScope;
using kernel_test::TestDriver;
using kernel_test::TestNub;
using olbin::kernel::Machine;

namespace {

using Value = std::variant<const char*, uint64_t, bool, OSObject*>;

// A dictionary from key/value pairs; OSObject values are consumed.
OSDictionary* dict(std::initializer_list<std::pair<const char*, Value>> entries) {
    // Takes over the reference of every OSObject value passed in, so callers hand over a fresh
    // object and must not release it themselves. The result belongs to the caller.
    OSDictionary* d = OSDictionary::withCapacity(static_cast<unsigned>(entries.size()));
    for (const auto& [key, value] : entries) {
        OSObject* object = nullptr;
        // The alternative held by the variant picks the object's class. Numbers are written as
        // uint64_t{...} in the tables so that they land in the number alternative.
        if (auto* s = std::get_if<const char*>(&value))
            object = OSString::withCString(*s);
        else if (auto* n = std::get_if<uint64_t>(&value))
            object = OSNumber::withNumber(*n, 32);
        else if (auto* b = std::get_if<bool>(&value))
            object = OSBoolean::withBoolean(*b);
        else
            object = std::get<OSObject*>(value);
        // The dictionary keeps its own reference, so the release that follows drops only the one
        // from creation or from the caller.
        d->setObject(key, object);
        object->release();
    }
    return d;
}

OSDictionary* driver(const char* name, std::initializer_list<std::pair<const char*, Value>> more) {
    // The provider class is fixed to TestNub here; cases that need another provider build their
    // personality with dict instead.
    OSDictionary* d =
        dict({{"IOClass", "TestDriver"}, {"IOProviderClass", "TestNub"}, {"Name", name}});
    OSDictionary* extra = dict(more);
    // merge adds the extra entries to the base ones, and would replace a base entry under the same
    // key.
    d->merge(extra);
    extra->release();
    return d;
}

// Consumes the personalities: the array holds them once each is released, and the caller must not
// use the pointers afterwards unless it kept a reference.
void add_drivers(Machine& machine, std::vector<OSDictionary*> personalities) {
    OSArray* array = OSArray::withCapacity(static_cast<unsigned>(personalities.size()));
    for (OSDictionary* p : personalities) {
        array->setObject(p);
        p->release();
    }
    machine.catalogue().add_drivers(array);
    array->release();
}

// Members are destroyed in reverse order, so the scope ends while the machine it refers to still
// exists.
struct RegistryFixture : ::testing::Test {
    Machine machine;
    Machine::Scope scope{machine};
    JournalScope journal;

    // Personalities name their driver class as a string, so the test classes have to be registered
    // before matching tries to create one.
    RegistryFixture() { kernel_test::register_test_classes(machine); }

    // A registered nub under the root, with extra properties.
    TestNub* plug_nub(const char* name, OSDictionary* properties = nullptr) {
        TestNub* nub = nullptr;
        // The name and the place in the registry are set before registerService, because
        // registering starts the matching that looks at them. The thread has to finish before nub
        // is read below.
        EXPECT_TRUE(machine.run_thread("plug", [&] {
            nub = new TestNub;
            nub->init(properties);
            nub->setName(name);
            nub->attach(machine.root());
            nub->registerService();
        }));
        // The caller's reference to the properties is consumed here, which lets tests pass a newly
        // made dictionary directly.
        if (properties)
            properties->release();
        // Drop our creation reference: the registry keeps the nub.
        nub->release();
        // The pointer is borrowed: it stays good only while the registry holds the nub, so a test
        // must not release it.
        return nub;
    }

    std::vector<std::string> client_names(IOService* provider) {
        std::vector<std::string> names;
        // The iterator comes with a reference that has to be released. Names are collected in the
        // iterator's order, and tests compare that order too.
        OSIterator* clients = provider->getClientIterator();
        while (OSObject* client = clients->getNextObject())
            names.push_back(static_cast<IOService*>(client)->getName());
        clients->release();
        return names;
    }
};

// Dictionaries are made by functions, so they are created within the running test and not when the
// table is built, and each run gets fresh references to consume. An empty nub_properties means a
// nub without extra properties; an empty started list means that no driver may remain attached.
struct MatchCase {
    const char* what;
    std::function<std::vector<OSDictionary*>()> personalities;
    std::function<OSDictionary*()> nub_properties;
    std::vector<std::string> started;
};

class MatchingTable : public RegistryFixture, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(MatchingTable, StartsTheExpectedDrivers) {
    const MatchCase& c = GetParam();
    // The drivers go in before the nub, so it is the nub's registration that has candidates to
    // match.
    add_drivers(machine, c.personalities());
    TestNub* nub = plug_nub("nub", c.nub_properties ? c.nub_properties() : nullptr);
    machine.run_for(1s);
    EXPECT_EQ(client_names(nub), c.started) << c.what;
    // Being a client shows only that the driver is attached; the journal shows that it was
    // started, and the @0 that this took no virtual time.
    for (const std::string& name : c.started)
        EXPECT_NE(std::find(journal.entries.begin(), journal.entries.end(), "start " + name + "@0"),
                  journal.entries.end())
            << c.what << ": " << name;
}

// Test names use the index because the descriptions contain spaces, which gtest does not accept in
// names. A case inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Registry, MatchingTable,
    ::testing::Values(
        MatchCase{"highest probe score wins its category",
                  [] {
                      // Neither names a category, so both compete for the same one and only the 20
                      // is started, although A comes first in the list.
                      return std::vector{driver("A", {{"IOProbeScore", uint64_t{10}}}),
                                         driver("B", {{"IOProbeScore", uint64_t{20}}})};
                  },
                  nullptr,
                  {"B"}},
        MatchCase{"a failed start falls back to the next score",
                  [] {
                      // B is tried first with 20, but its start returns false, so A with 10 gets
                      // the place and B does not stay behind as a client.
                      return std::vector{
                          driver("A", {{"IOProbeScore", uint64_t{10}}}),
                          driver("B", {{"IOProbeScore", uint64_t{20}}, {"StartResult", false}})};
                  },
                  nullptr,
                  {"A"}},
        MatchCase{"a declining probe is skipped",
                  [] {
                      // Here B drops out at its probe, before any start, and the lower score wins
                      // in the same way.
                      return std::vector{
                          driver("A", {{"IOProbeScore", uint64_t{10}}}),
                          driver("B", {{"IOProbeScore", uint64_t{20}}, {"ProbeResult", false}})};
                  },
                  nullptr,
                  {"A"}},
        MatchCase{"the probe may raise a score",
                  [] {
                      // The probe lifts A from 10 to 30, which beats B's 20; by the personality
                      // scores alone B would win.
                      return std::vector{driver("A", {{"IOProbeScore", uint64_t{10}},
                                                      {"ProbeScoreDelta", uint64_t{20}}}),
                                         driver("B", {{"IOProbeScore", uint64_t{20}}})};
                  },
                  nullptr,
                  {"A"}},
        MatchCase{"each match category gets its own driver, in catalogue order",
                  [] {
                      // Drivers in different categories do not compete, so both attach to the one
                      // nub.
                      return std::vector{driver("A", {{"IOMatchCategory", "x"}}),
                                         driver("B", {{"IOMatchCategory", "y"}})};
                  },
                  nullptr,
                  {"A", "B"}},
        MatchCase{"another provider class does not match",
                  [] {
                      // The personality asks for IOResources while the nub is a TestNub, so the
                      // nub ends up with no client.
                      return std::vector{dict({{"IOClass", "TestDriver"},
                                               {"IOProviderClass", "IOResources"},
                                               {"Name", "A"}})};
                  },
                  nullptr,
                  {}},
        MatchCase{"a superclass as provider class matches",
                  [] {
                      // IOService alone would fit other services in the registry as well; the name
                      // match narrows it to this nub.
                      return std::vector{dict({{"IOClass", "TestDriver"},
                                               {"IOProviderClass", "IOService"},
                                               {"IONameMatch", "nub"},
                                               {"Name", "A"}})};
                  },
                  nullptr,
                  {"A"}},
        MatchCase{
            "property match with equal values",
            [] {
                // The inner dictionary is consumed by the outer one, so nothing is left to release
                // here.
                return std::vector{driver("A", {{"IOPropertyMatch", dict({{"Colour", "red"}})}})};
            },
            [] {
                return dict({{"Colour", "red"}});
            },
            {"A"}},
        MatchCase{
            "property match with another value",
            [] {
                return std::vector{driver("A", {{"IOPropertyMatch", dict({{"Colour", "red"}})}})};
            },
            [] {
                return dict({{"Colour", "blue"}});
            },
            {}},
        MatchCase{"family key checked by the provider, with its score",
                  [] {
                      // The nub has ModelID 3, which rules out C with 4. A carries no
                      // IOProbeScore, so it can beat B's 500 only through the score the provider
                      // adds for the matching key.
                      return std::vector{driver("A", {{"ModelID", uint64_t{3}}}),
                                         driver("B", {{"IOProbeScore", uint64_t{500}}}),
                                         driver("C", {{"ModelID", uint64_t{4}}})};
                  },
                  [] {
                      return dict({{"ModelID", uint64_t{3}}});
                  },
                  {"A"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(RegistryFixture, ResourceDriverStartsWhenItsPersonalityArrives) {
    // No nub is plugged, as the provider is the machine's own resources service. Never has a
    // category of its own, so its absence comes from the unpublished resource and not from losing
    // to Manager.
    add_drivers(machine, {dict({{"IOClass", "TestDriver"},
                                {"IOProviderClass", "IOResources"},
                                {"IOResourceMatch", "IOKit"},
                                {"Name", "Manager"}}),
                          dict({{"IOClass", "TestDriver"},
                                {"IOProviderClass", "IOResources"},
                                {"IOResourceMatch", "NotPublished"},
                                {"IOMatchCategory", "other"},
                                {"Name", "Never"}})});
    machine.run_for(1s);
    EXPECT_EQ(client_names(machine.resources()), (std::vector<std::string>{"Manager"}));
}

TEST_F(RegistryFixture, EachDriverGetsItsOwnCopyOfThePersonality) {
    // One personality matches both nubs and yields two driver instances, so a shared property
    // table would show the change made through a1 in a2.
    add_drivers(machine, {driver("A", {{"Setting", "original"}})});
    TestNub* first = plug_nub("one");
    TestNub* second = plug_nub("two");
    machine.run_for(1s);
    auto* a1 = static_cast<IOService*>(first->getClient());
    auto* a2 = static_cast<IOService*>(second->getClient());
    ASSERT_TRUE(a1 && a2);
    a1->setProperty("Setting", "changed");
    EXPECT_TRUE(OSDynamicCast(OSString, a2->getProperty("Setting"))->isEqualTo("original"));
    EXPECT_EQ(a1->getProvider(), first);
}

TEST_F(RegistryFixture, ServiceWaitTimesOutAtExactlyItsLimitInVirtualTime) {
    olbin::kernel::Nanos returned_at{-1};
    // A non-null marker that is never dereferenced: finding nullptr afterwards proves that the
    // wait returned and reported no service.
    IOService* found = reinterpret_cast<IOService*>(1);
    auto wall_start = std::chrono::steady_clock::now();
    machine.spawn("waiter", [&] {
        OSDictionary* matching = IOService::serviceMatching("TestDriver");
        // The timeout is in nanoseconds: 25 * 10^9 is 25 s. The ull suffix keeps the product from
        // overflowing int. The wait does not consume the dictionary, hence the release after it.
        found = IOService::waitForMatchingService(matching, 25ull * 1000 * 1000 * 1000);
        matching->release();
        returned_at = machine.now();
    });
    // The window is longer than the timeout, so a wait that ended late would still return and show
    // the wrong time.
    machine.run_for(60s);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(returned_at, 25s);
    // The 60 virtual seconds must not be slept for real.
    EXPECT_LT(std::chrono::steady_clock::now() - wall_start, 5s);
}

TEST_F(RegistryFixture, ServiceWaitReturnsWhenTheServiceIsRegistered) {
    olbin::kernel::Nanos returned_at{-1};
    IOService* found = nullptr;
    machine.spawn("waiter", [&] {
        OSDictionary* matching = IOService::nameMatching("late");
        found = IOService::waitForMatchingService(matching, 25ull * 1000 * 1000 * 1000);
        matching->release();
        returned_at = machine.now();
    });
    // Lets the waiter block first, so the nub registered at 3 s has to wake it rather than be
    // found at once.
    machine.run_for(3s);
    TestNub* nub = plug_nub("late");
    machine.run_for(1s);
    EXPECT_EQ(found, nub);
    // The waiter records 3 s although the clock has since moved to 4 s, so the registration itself
    // ended the wait and not a later poll.
    EXPECT_EQ(returned_at, 3s);
    // A service that was found comes with a reference for the caller, unlike the borrowed pointer
    // from plug_nub.
    if (found)
        found->release();
}

TEST_F(RegistryFixture, MessagesReachEveryClientInAttachOrder) {
    // Three separate categories let all three drivers attach to one nub; in a shared category only
    // one would become a client.
    add_drivers(machine,
                {driver("A", {{"IOMatchCategory", "a"}}), driver("B", {{"IOMatchCategory", "b"}}),
                 driver("C", {{"IOMatchCategory", "c"}})});
    TestNub* nub = plug_nub("nub");
    machine.run_for(1s);
    // Drops the entries from probing and starting, so that only the messages are compared.
    journal.entries.clear();
    IOReturn result = kIOReturnError;
    ASSERT_TRUE(machine.run_thread("send", [&] { result = nub->messageClients(0xE0000020); }));
    EXPECT_EQ(result, kIOReturnSuccess);
    // The journal stamps entries in virtual milliseconds, and run_for(1s) has left the clock at
    // 1000. The number in the entries is 0xE0000020 in decimal.
    const std::string at = "@1000";
    EXPECT_EQ(journal.entries,
              (std::vector<std::string>{"message 3758096416 A" + at, "message 3758096416 B" + at,
                                        "message 3758096416 C" + at}));
}

struct NotificationLog {
    std::vector<std::string> seen;
    // The callback is a plain function, so the log arrives through target and the label through
    // ref, which tells the two notifications apart in one list.
    static bool handler(void* target, void* ref, IOService* service, IONotifier*) {
        auto* log = static_cast<NotificationLog*>(target);
        log->seen.push_back(std::string(static_cast<const char*>(ref)) + " " + service->getName());
        return true;
    }
};

TEST_F(RegistryFixture, NotificationsAnnouncePublishedAndTerminatedServices) {
    // Registered before any notifier exists, yet expected in the log: a publish notification also
    // reports matching services that are already there.
    plug_nub("early");
    NotificationLog log;
    IONotifier* published = nullptr;
    IONotifier* terminated = nullptr;
    ASSERT_TRUE(machine.run_thread("register", [&] {
        // One matching dictionary serves both notifications and is released once, after the second
        // call.
        OSDictionary* matching = IOService::serviceMatching("TestNub");
        published = IOService::addMatchingNotification(gIOFirstPublishNotification, matching,
                                                       NotificationLog::handler, &log,
                                                       const_cast<char*>("published"));
        terminated = IOService::addMatchingNotification(gIOTerminatedNotification, matching,
                                                        NotificationLog::handler, &log,
                                                        const_cast<char*>("terminated"));
        matching->release();
    }));
    TestNub* late = plug_nub("late");
    machine.run_for(1s);
    ASSERT_TRUE(machine.run_thread("unplug", [&] { late->terminate(); }));
    // Gives the termination time to run its course before the notifiers are removed.
    machine.run_for(1s);
    // With both notifiers gone, the nub named after leaves no trace. They must also go before the
    // test returns, because they point at the local log, which is destroyed before the fixture's
    // machine.
    ASSERT_TRUE(machine.run_thread("remove", [&] {
        published->remove();
        terminated->remove();
    }));
    plug_nub("after");
    machine.run_for(1s);
    EXPECT_EQ(log.seen,
              (std::vector<std::string>{"published early", "published late", "terminated late"}));
}

} // namespace
