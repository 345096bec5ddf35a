// A bus's device list against the stand-in driver: one device per GUID in ascending order,
// removals before additions, device notifications routed by slot, and a device that fails to
// come up left out, reported and tried again.
#include "shared/selectors.h"
#include "tests/pal/ModelFixture.h"

#include <cstring>

namespace olbin::pal::test {
namespace {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

// The tests expect GUID lists in ascending order: the upper halves are equal and the lower halves
// are 0x00401001 (desk), 0x00c03003 (third) and 0x01002002 (rack), so the order is desk, third,
// rack, whatever slots the devices sit in.
constexpr uint64_t kDeskGuid = 0x0a0b0c0000401001ull;
constexpr uint64_t kRackGuid = 0x0a0b0c0001002002ull;
constexpr uint64_t kThirdGuid = 0x0a0b0c0000c03003ull;

// Sets just the configuration. Clocks, notification quadlets and driver version keep their
// defaults, so a test that needs other values changes the returned copy before it publishes it.
StandInRecords listing(const std::vector<StandInDevice>& devices) {
    StandInRecords records;
    records.config = standin_config(devices);
    return records;
}

// Keeps the bus's guard for the whole walk, because the notification side may change m_devices at
// the same time. The GUIDs are copied out, so the comparison itself runs without the guard.
std::vector<uint64_t> guids_of(event_bus& bus) {
    base_guard guard(&bus);
    std::vector<uint64_t> guids;
    for (const auto& device : bus.m_devices)
        guids.push_back(device->guid());
    return guids;
}

using DeviceListTest = ModelTest;

TEST_F(DeviceListTest, DevicesAreListedAscendingOncePerGuid) {
    // Slots 0 and 2 carry the same GUID. The entry in the lower slot wins, so the rack is called
    // "Rack Model D" and a search for the name in slot 2 finds nothing.
    driver_.publish(listing({{kRackGuid, "Rack Model D", 1, 0},
                             {kDeskGuid, "Desk Model A", 1, 1},
                             {kRackGuid, "Rack again", 1, 2}}));
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(guids_of(*bus), (std::vector<uint64_t>{kDeskGuid, kRackGuid}));
    EXPECT_EQ(bus->find_device(kRackGuid)->nickname_text(), "Rack Model D");
    EXPECT_EQ(bus->find_device_by_nickname("Desk Model A")->guid(), kDeskGuid);
    EXPECT_TRUE(bus->find_device_by_nickname("Rack again").empty());
}

TEST_F(DeviceListTest, NicknamesAreReadWithinTheirField) {
    StandInRecords records = listing({{kDeskGuid, "", 1, 0}, {kRackGuid, "", 1, 1}});
    // Every byte of the field is 'Z', so no terminator stops a reader that looks for one. The
    // expected name has exactly kNicknameBytes characters, which shows that reading ends at the
    // field's edge.
    std::memset(records.config.devices[0].nickname, 'Z', kNicknameBytes);
    std::memset(records.config.devices[1].nickname, 0xFF, 4);
    driver_.publish(records);
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->find_device_by_nickname(std::string(kNicknameBytes, 'Z'))->guid(), kDeskGuid);
    EXPECT_EQ(bus->find_device_by_nickname("")->guid(), kRackGuid)
        << "a first quadlet of all ones reads as no nickname";
}

TEST_F(DeviceListTest, ALookedUpDeviceOutlivesItsBus) {
    const int service = driver_.publish(listing({{kDeskGuid, "Desk Model A", 1, 0}}));
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    // This reference, not the bus's list, is what must keep the device alive after the service is
    // gone. The reference to the bus below does the same for the bus.
    reference<event_device> device = bus->find_device(kDeskGuid);
    reference<bus_impl> its_bus = device->bus();
    ASSERT_EQ(its_bus.get(), static_cast<bus_impl*>(bus));
    driver_.terminate(service);
    // The system's bus list is read under s_root_base's guard, as a scan may be changing it. Once
    // it is empty the system has let go of the bus, and the checks below rest on the two
    // references taken above.
    ASSERT_TRUE(eventually([&] {
        base_guard guard(&s_root_base);
        return system_->m_buses.empty();
    }));
    EXPECT_EQ(device->nickname_text(), "Desk Model A") << "still alive (ASan)";
    // The bus lives on with the connection of a driver that is gone: requests fail at once.
    EXPECT_THROW(its_bus->clock(CLOCK_96000), xptn_driver);
    its_bus.reset();
    device.reset();
}

TEST_F(DeviceListTest, ALeavingDeviceIsUnmountedBeforeANewOneIsOpened) {
    const int service =
        driver_.publish(listing({{kDeskGuid, "Desk Model A", 1, 0}, {kRackGuid, "Rack", 1, 1}}));
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    recording_bus_listener listener(&log_);
    bus->add_listener(&listener);
    // Drops what the start logged, so that the positions compared below belong to this one change.
    log_.take();
    // Slot 1 passes from the rack to the third device in a single configuration, which makes one
    // removal and one addition, while the desk stays as it was.
    announce(service, listing({{kDeskGuid, "Desk Model A", 1, 0}, {kThirdGuid, "Third", 1, 1}}),
             true);
    ASSERT_TRUE(eventually([&] { return log_.contains("bus devices_updated"); }));
    const auto lines = log_.take();
    // Gives the index of the first matching line, or lines.size() if there is none. A missing line
    // on the left of EXPECT_LT therefore fails, as no index is larger. The last line on the right,
    // "bus devices_updated", is known to be there from the wait above.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("device " + hex_guid(kRackGuid) + " unmount"), at("open " + hex_guid(kThirdGuid)));
    EXPECT_LT(at("open " + hex_guid(kThirdGuid)), at("bus devices_changed"));
    EXPECT_LT(at("bus devices_changed"), at("bus devices_updated"));
    EXPECT_EQ(guids_of(*bus), (std::vector<uint64_t>{kDeskGuid, kThirdGuid}));
    // The listener is a local of this test, so it has to be taken off the bus before it goes out
    // of scope.
    bus->remove_listener(&listener);
}

TEST_F(DeviceListTest, DeviceNotificationsGoToTheDeviceInTheirSlotAndBadSlotsAreSkipped) {
    StandInRecords records = listing({{kDeskGuid, "Desk", 1, 0}, {kRackGuid, "Rack", 1, 1}});
    const int service = driver_.publish(records);
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    recording_device_listener desk(&log_, "desk");
    bus->find_device(kDeskGuid)->add_listener(&desk);

    // The driver now reports the rack in a slot it does not have.
    records.config.devices[1].idx = 7;
    announce(service, records, false);
    // The device notification below must meet the new table, so the test waits until the bus's own
    // cache shows slot 7 and the bus is ready again.
    ASSERT_TRUE(eventually([&] {
        base_guard guard(bus);
        return static_cast<test_bus*>(bus)->m_cache[0].config.devices[1].idx == 7 &&
               bus->ready();
    }));
    // From here on the recorded requests are those caused by the device notification alone, which
    // is what the count at the end relies on.
    driver_.clear_requests(service);
    records.clocks[0].measured_rate = 96000;
    // Every slot's quadlet gets the clock bit, so the bit cannot tell the devices apart. Whether a
    // device reads its clock depends on its slot alone.
    for (uint32_t& quadlet : records.quadlets.quadlets)
        quadlet = DEVICE_NOTIFICATION_CLOCK_SELECTED;
    // The records must be in place before the notification, which passes just a bit. The bus has
    // to read the quadlets and the clock from the records afterwards.
    driver_.set_records(service, records);
    driver_.notify(service, BUS_NOTIFICATION_DEVICE);
    ASSERT_TRUE(eventually([&] { return log_.contains("desk clock_rate_changed"); }));
    // The desk in slot 0 reads its clock once. The rack claims slot 7 and is passed over; if it
    // were still served by its place in the list, the count would be 2.
    int clock_requests = 0;
    for (const auto& request : driver_.requests(service))
        clock_requests += request.selector == kIoctlDeviceClockGet ? 1 : 0;
    EXPECT_EQ(clock_requests, 1) << "only the desk's clock is read";
    bus->find_device(kDeskGuid)->remove_listener(&desk);
}

// A panel that connects while the driver still settles: what the driver then reports of its
// devices reaches the device objects at the interface-ready that ends the change, though no
// device notification follows. After an arrival the connection is a new one and the lock
// notifications the old one got are lost, so the clock is read again too.
TEST_F(DeviceListTest, DevicesTakeWhatTheDriverReportsWhenItSettles) {
    StandInRecords records = listing({{kDeskGuid, "", 1, 0}, {kRackGuid, "", 1, 1}});
    const int service = driver_.publish(records);
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    recording_device_listener desk(&log_, "desk");
    bus->find_device(kDeskGuid)->add_listener(&desk);
    // Returns a copy taken under the bus's guard, so the expectations can look at it unguarded.
    // Each call takes a fresh copy.
    const auto desk_cache = [&] {
        base_guard guard(bus);
        return bus->find_device(kDeskGuid)->m_cache[0];
    };

    records = listing({{kDeskGuid, "Desk Model A", 1, 0}, {kRackGuid, "Rack Model D", 1, 1}});
    records.clocks[0].measured_rate = 48000;
    records.clocks[0].lock_status = 1;
    announce(service, records, true);
    // This event is the one waited for. The nicknames are then checked without waiting, so the
    // test counts on the new entries having reached the devices by the time the clock change is
    // logged.
    ASSERT_TRUE(eventually([&] { return log_.contains("desk clock_rate_changed"); }))
        << "the clock is read again after the arrival";
    EXPECT_TRUE(log_.contains("desk nickname_changed"));
    EXPECT_EQ(bus->find_device(kRackGuid)->nickname_text(), "Rack Model D");
    EXPECT_EQ(desk_cache().clock.measured_rate, 48000u);
    EXPECT_EQ(desk_cache().clock.lock_status, 1u);

    // Empties the log, since a "desk nickname_changed" left from the first round would satisfy the
    // check of the second.
    log_.take();
    // Just the desk's entry differs from the last configuration, in its nickname and its state.
    records = listing({{kDeskGuid, "Studio", DEVICE_STATE_DISABLED, 0}, {kRackGuid, "Rack Model D", 1, 1}});
    announce(service, records, false);
    ASSERT_TRUE(eventually([&] { return log_.contains("desk state_changed"); }))
        << "a configuration change alone hands the devices their new entries";
    EXPECT_TRUE(log_.contains("desk nickname_changed"));
    EXPECT_EQ(bus->find_device(kDeskGuid)->nickname_text(), "Studio");
    EXPECT_EQ(desk_cache().info.state, uint32_t(DEVICE_STATE_DISABLED));
    bus->find_device(kDeskGuid)->remove_listener(&desk);
}

TEST_F(DeviceListTest, ADeviceThatFailsIsReportedLeftOutAndTriedAgain) {
    // The set is shared by all test devices and has to be filled before the start, because the
    // first scan already opens the rack.
    test_device::failing_guids().insert(kRackGuid);
    const int service =
        driver_.publish(listing({{kDeskGuid, "Desk Model A", 1, 0}, {kRackGuid, "Rack", 1, 1}}));
    ASSERT_TRUE(start());
    event_bus* bus = first_bus();
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(guids_of(*bus), std::vector<uint64_t>{kDeskGuid}) << "the other device is added";
    EXPECT_TRUE(log_.contains("bus error xptn_device_timeout->xptn_device"));

    test_device::failing_guids().clear();
    // The records have not changed since they were published, so the notification alone brings the
    // second try. The rack is not in the list and is therefore opened like a new device.
    driver_.notify(service, BUS_NOTIFICATION_INTERFACE_READY);
    ASSERT_TRUE(eventually([&] { return guids_of(*bus).size() == 2; }));
    EXPECT_EQ(guids_of(*bus), (std::vector<uint64_t>{kDeskGuid, kRackGuid}));
}

} // namespace
} // namespace olbin::pal::test
