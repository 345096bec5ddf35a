// The bus link to the driver, against the stand-in driver over the socket: the version check,
// requests and their failures, re-opening on arrival, the eight notification registrations and
// the interface-ready handling.
#include "shared/selectors.h"
#include "tests/pal/ModelFixture.h"

#include <cstring>

namespace olbin::pal::test {
namespace {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

constexpr uint64_t kDeskGuid = 0x0a0b0c0000401001ull;
constexpr uint64_t kRackGuid = 0x0a0b0c0001002002ull;

StandInRecords two_devices() {
    StandInRecords records;
    records.config = standin_config({{kDeskGuid, "Desk Model A", 1, 0}, {kRackGuid, "Rack Model D", 1, 1}});
    return records;
}

// The input is a plain byte buffer, so it is copied into a properly aligned structure before the
// field is read.
uint64_t refcon_of(const StandInRequest& request) {
    BUS_NOTIFICATION_CALLBACKS callbacks{};
    std::memcpy(&callbacks, request.input.data(), sizeof callbacks);
    return callbacks.refcon;
}

using BusLinkTest = ModelTest;

struct VersionCase {
    const char* name;
    uint64_t api_version;
    int32_t result;
    const char* chain; // null: the bus is listed
};

TEST_F(BusLinkTest, VersionAnswersDecideWhetherTheBusIsListed) {
    // 4101 is the one accepted version; its neighbours on both sides are refused. A request
    // refused as a bad argument counts as a version mismatch too, while another failure is
    // reported as a general driver error.
    const std::vector<VersionCase> cases = {
        {"4101", 4101, kIOReturnSuccess, nullptr},
        {"4100", 4100, kIOReturnSuccess, "xptn_driver_version->xptn_driver"},
        {"4102", 4102, kIOReturnSuccess, "xptn_driver_version->xptn_driver"},
        {"refused as a bad argument", 4101, kIOReturnBadArgument,
         "xptn_driver_version->xptn_driver"},
        {"another failure", 4101, kIOReturnError, "xptn_driver->xptn_internal"},
    };
    for (const auto& c : cases) {
        StandInRecords records = two_devices();
        records.api_version = c.api_version;
        records.results[kIoctlVersionGet] = c.result;
        const int service = driver_.publish(records);
        const bool started = start();
        if (c.chain == nullptr) {
            EXPECT_TRUE(started) << c.name;
            // The guard on s_root_base is held while the bus list is read, and ends with this
            // block, before the system is closed.
            base_guard guard(&s_root_base);
            ASSERT_EQ(system_->m_buses.size(), 1u) << c.name;
            EXPECT_EQ(system_->m_buses.front()->version(), 0xA4219F13u);
        } else {
            EXPECT_FALSE(started) << c.name;
            EXPECT_EQ(failure.m_chain, c.chain) << c.name;
        }
        // Each row needs a fresh start: the system closes its buses and is dropped before the
        // service goes, so the next row finds one published service and opens it anew.
        system_->close_all();
        system_.reset();
        driver_.terminate(service);
    }
}

struct RequestCase {
    const char* name;
    int32_t result;
    const char* chain;
    const char* description;
};

TEST_F(BusLinkTest, RequestResultsBecomeExceptionsAndAFailedSetterIsReadyAgain) {
    const int service = driver_.publish(two_devices());
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    const std::vector<RequestCase> cases = {
        {"success", kIOReturnSuccess, nullptr, nullptr},
        {"not open", kIOReturnNotOpen, "xptn_driver->xptn_internal", "Driver not installed"},
        {"bad argument", kIOReturnBadArgument, "xptn_internal_interface->xptn_internal",
         "Internal interface mismatch"},
        {"other", kIOReturnNoDevice, "xptn_driver->xptn_internal", "Driver not installed"},
    };
    for (const auto& c : cases) {
        // The rows rely on the cached clock staying as it was after the successful row. If that
        // row had cached 96 kHz, the next setter would send nothing and so could not fail.
        StandInRecords records = two_devices();
        records.results[kIoctlClockSet] = c.result;
        driver_.set_records(service, records);
        try {
            bus->clock(CLOCK_96000);
            EXPECT_EQ(c.chain, nullptr) << c.name;
            // A successful setter leaves the bus not ready until the driver reports the interface
            // ready. A refused one has to restore the flag itself, as the catch branch checks.
            EXPECT_FALSE(bus->ready()) << c.name << ": the request cleared the ready flag";
        } catch (const pelm::exception::base& e) {
            ASSERT_NE(c.chain, nullptr) << c.name;
            EXPECT_EQ(e.m_chain, c.chain) << c.name;
            EXPECT_EQ(e.m_description, c.description) << c.name;
            EXPECT_TRUE(bus->ready()) << c.name << ": no interface-ready will follow a refusal";
        }
        // The successful row leaves the flag cleared, so it is set by hand and each row begins
        // with a ready bus.
        bus->ready_set();
    }
}

TEST_F(BusLinkTest, SetterOfTheCachedValueSendsNothingAndKeepsTheReadyFlag) {
    const int service = driver_.publish(two_devices());
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    // Opening the bus has already sent requests; they are dropped so that the empty list below
    // speaks for the setters alone.
    driver_.clear_requests(service);
    bus->ready_clear();
    bus->ready_set();
    bus->clock(CLOCK_48000);
    bus->sync(SYNC_INTERNAL);
    bus->master(kDeskGuid);
    bus->op_mode(1);
    EXPECT_TRUE(driver_.requests(service).empty());
    EXPECT_TRUE(bus->ready());
    // A different value does go out, so the silence above comes from the comparison with the
    // cached values. The request's input begins with the new master's GUID.
    bus->master(kRackGuid);
    const auto sent = driver_.requests(service);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].selector, kIoctlMasterSet);
    uint64_t guid = 0;
    std::memcpy(&guid, sent[0].input.data(), sizeof guid);
    EXPECT_EQ(guid, kRackGuid);
}

TEST_F(BusLinkTest, ArrivalReopensWithTheNextSerialAndTheOldRegistrationIsIgnored) {
    const int service = driver_.publish(two_devices());
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    const auto first = driver_.requests(service);
    ASSERT_FALSE(first.empty());
    // Opening sends several requests, so the registration is picked out by its selector and its
    // refcon kept for the stale calls below.
    const uint64_t old_refcon = refcon_of(*std::find_if(first.begin(), first.end(), [](auto& r) {
        return r.selector == kIoctlBusNotificationsSet;
    }));
    driver_.clear_requests(service);

    recording_bus_listener listener(&log_);
    bus->add_listener(&listener);
    StandInRecords records = two_devices();
    records.config.clock = CLOCK_96000;
    announce(service, records, true);
    // Heard once the notification's fetches are done.
    ASSERT_TRUE(eventually([&] { return log_.contains("bus devices_updated"); }));
    const auto sent = driver_.requests(service);
    ASSERT_GE(sent.size(), 4u);
    // The old connection withdraws with 64 zero bytes, the new one checks the version and
    // registers under the same slot with the next serial.
    EXPECT_EQ(sent[0].selector, kIoctlBusNotificationsSet);
    EXPECT_EQ(sent[0].input, std::vector<uint8_t>(64, 0));
    EXPECT_EQ(sent[1].selector, kIoctlVersionGet);
    EXPECT_EQ(sent[2].selector, kIoctlBusNotificationsSet);
    const uint64_t new_refcon = refcon_of(sent[2]);
    // The low 16 bits of the refcon hold the slot and the next 16 the serial. The serial is
    // compared modulo 65536: after 0xFFFF comes 0, not 0x10000.
    EXPECT_EQ(new_refcon & 0xFFFF, old_refcon & 0xFFFF);
    EXPECT_EQ(((new_refcon >> 16) & 0xFFFF), ((old_refcon >> 16) + 1) & 0xFFFF);

    // The wait for devices_updated comes before this, so the arrival's own fetches are over and a
    // new request could come from the stale calls alone.
    driver_.clear_requests(service);
    // The callbacks take their refcon as a pointer, but it carries the slot and serial numbers and
    // is not an address.
    void* stale = reinterpret_cast<void*>(uintptr_t(old_refcon));
    bus_impl::bus_callback_notification_config(stale, kIOReturnSuccess, nullptr, 0);
    bus_impl::bus_callback_notification_interface_ready(stale, kIOReturnSuccess, nullptr, 0);
    EXPECT_TRUE(driver_.requests(service).empty()) << "a stale refcon fetches nothing";
    // The listener lives on this stack frame and must be unregistered before the test returns.
    bus->remove_listener(&listener);
}

TEST_F(BusLinkTest, NinthBusIsListedButNeverNotified) {
    std::vector<int> services;
    for (int i = 0; i < 9; ++i) {
        StandInRecords records;
        // The GUIDs lie 0x10 apart, so nine different devices sit on nine buses.
        records.config = standin_config({{kDeskGuid + uint64_t(i) * 0x10, "Desk", 1, 0}});
        services.push_back(driver_.publish(records));
    }
    ASSERT_TRUE(start());
    base_guard guard(&s_root_base);
    ASSERT_EQ(system_->m_buses.size(), 9u);
    int unregistered = 0;
    for (const auto& bus : system_->m_buses) {
        EXPECT_EQ(bus->m_devices.size(), 1u);
        // Valid slots run from 0 to kNotificationSlots - 1; the count itself as a slot marks a bus
        // that got none. Of nine buses, one is left over and eight are registered with the driver.
        unregistered += bus->notification_slot() == kNotificationSlots ? 1 : 0;
    }
    EXPECT_EQ(unregistered, 1);
    int registered = 0;
    for (int service : services)
        registered += driver_.registered_clients(service);
    EXPECT_EQ(registered, 8);
}

TEST_F(BusLinkTest, ThrowingInterfaceReadyBodyIsReportedAndRetried) {
    const int service = driver_.publish(two_devices());
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    recording_bus_listener listener(&log_);
    bus->add_listener(&listener);

    StandInRecords failing = two_devices();
    failing.config.clock = CLOCK_96000;
    // The configuration fetch is made to fail, so handling the notification ends in an exception.
    // The listener hears it as a bus error with its chain, and the new clock is not reported.
    failing.results[kIoctlBusConfigGet] = kIOReturnError;
    announce(service, failing, false);
    ASSERT_TRUE(eventually([&] { return log_.contains("bus error xptn_driver->xptn_internal"); }));
    EXPECT_FALSE(log_.contains("bus clock_changed"));

    StandInRecords healed = two_devices();
    healed.config.clock = CLOCK_96000;
    driver_.set_records(service, healed);
    // Only interface-ready is sent here, with no new announcement. The clock change can therefore
    // be heard only if the failed fetch was kept as still to be done.
    driver_.notify(service, BUS_NOTIFICATION_INTERFACE_READY);
    EXPECT_TRUE(eventually([&] { return log_.contains("bus clock_changed"); }));
    bus->remove_listener(&listener);
}

TEST_F(BusLinkTest, BusResetClearsTheReadyFlagAndInterfaceReadySetsIt) {
    const int service = driver_.publish(two_devices());
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    driver_.notify(service, BUS_NOTIFICATION_BUS_RESET);
    // The cleared flag has to be seen first. Without this wait, the check for ready further down
    // could pass on the value from before the reset.
    ASSERT_TRUE(eventually([&] { return !bus->ready(); }));
    driver_.clear_requests(service);
    driver_.notify(service, BUS_NOTIFICATION_INTERFACE_READY);
    ASSERT_TRUE(eventually([&] { return bus->ready(); }));
    EXPECT_TRUE(driver_.requests(service).empty()) << "nothing announced, nothing fetched";
}

TEST_F(BusLinkTest, ReadyWaitEndsAtOneDeadline) {
    driver_.publish(two_devices());
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    // The short timeout keeps the test quick; with the flag cleared and nobody to set it, the wait
    // can end only by its deadline.
    bus->ready_timeout(50);
    bus->ready_clear();
    try {
        bus->ready_wait();
        // Reached only if the wait returns without throwing. FAIL records the failure and returns
        // from the test, so the catch below does not see it.
        FAIL();
    } catch (const xptn_device_timeout& e) {
        EXPECT_EQ(e.m_description, "Device operation timeout");
    }
    bus->ready_set();
    // With the flag set, the wait must return normally; a timeout thrown here is not caught and
    // would fail the test.
    bus->ready_wait();
}

// Index 9 is the last one with a name, and 10 is the first to get the fallback text.
TEST(ClockNames, IndexesAboveNineAreInvalid) {
    EXPECT_EQ(bus_impl::clock_name(2), "48kHz");
    EXPECT_EQ(bus_impl::clock_name(9), "Any Hi(176-192kHz)");
    EXPECT_EQ(bus_impl::clock_name(10), "Invalid (None)");
}

} // namespace
} // namespace olbin::pal::test
