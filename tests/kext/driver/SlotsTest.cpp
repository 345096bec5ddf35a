// Device slots: five units at most, suspension and resumption at bus resets, and removal down to
// the last device.
#include "kext/OlbinFirewireAudio.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "platform/kernel/IOTimerEventSource.h"
#include "tests/kext/driver/DriverWorld.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace olbin::driver_test {
namespace {

using namespace pelm::vorl;

// Follows devices through claiming, suspension, resumption and removal, and checks the slot table,
// the audio engine, the timers and the events sent to a client. Bus changes such as unplugging or
// a reset are made inside a machine scope, and then the test runs the world until the effect is
// visible. Tests that count events clear the client's list after the first settling, so arrival
// events do not mix with those under test. Direct calls to the manager go through the work loop.
size_t Count(const std::vector<uint32_t>& events, uint32_t event) {
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

TEST(SlotsTest, SixthUnitGetsNoSlot) {
    DriverWorld world;
    for (uint32_t i = 1; i <= 6; ++i) {
        world.add_device(Describe(i, i));
    }
    // The log line shows that the sixth unit was turned away. Waiting for a device count of 5
    // instead could end before that unit had been tried at all.
    ASSERT_TRUE(world.run_until([&] { return world.log_count("no free slot") > 0; }, 30s));
    ASSERT_TRUE(world.settle());

    EXPECT_EQ(world.device_count(), 5u);
    for (uint32_t s = 0; s < kMaxDeviceSlots; ++s) {
        const VORL_DEVICE_STRUCT& slot = world.manager()->Slot(s);
        // An assertion rather than an expectation, because the next line goes through the pointer.
        ASSERT_NE(slot.unit, nullptr);
        EXPECT_EQ(slot.unit->Slot(), s);
        EXPECT_NE(slot.guid64, sim::make_guid(kDeviceVendorId, 6, 6));
    }
}

TEST(SlotsTest, FirstDeviceNamesTheAudioDeviceAndCreatesTheEngine) {
    DriverWorld world;
    // Before a device arrives, the manager carries a default name and has no engine, so both
    // changes below come from the first device.
    EXPECT_EQ(world.manager()->getDeviceName(), "VORL Device");
    EXPECT_EQ(world.manager()->Engine(), nullptr);
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());

    // The personality of model A carries its ProductInfo.
    EXPECT_EQ(world.manager()->getDeviceName(), "Olbin Firewire Model A");
    EXPECT_EQ(world.manager()->getDeviceShortName(), "Model A");
    EXPECT_EQ(world.manager()->getManufacturerName(), "Olbin Engineering Ltd.");
    EXPECT_STREQ(world.manager()->device_name, "Olbin Firewire Model A");
    EXPECT_NE(world.manager()->Engine(), nullptr);
    EXPECT_EQ(world.manager()->MasterSlot(), 0u);
    // The controller's local node GUID, found by walking up from the unit.
    EXPECT_EQ(world.manager()->Slot(0).bus_controller_id, world.bus().local_guid());
    EXPECT_EQ(world.manager()->master_bus_controller_id, world.bus().local_guid());
}

TEST(SlotsTest, EngineTheAudioDeviceRefusesIsNotKept) {
    DriverWorld world;
    // Starts as true so that the check below fails unless createAudioEngine() really reports the
    // refusal.
    bool created = true;
    OlbinFirewireAudioEngine* kept = nullptr;
    // A manager being terminated refuses new clients, so the engine never becomes active and
    // nothing holds it once its creator lets it go.
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) {
        // Termination has to come first, as it is what makes the manager refuse the engine. The
        // pointer is read in the same callback, right after the attempt.
        m.terminate();
        created = m.createAudioEngine();
        kept = m.Engine();
    }));
    EXPECT_FALSE(created);
    EXPECT_EQ(kept, nullptr);
}

// The names expected for one product of the special personality list. The long device name is a
// string object because it is pieced together from two literals of 31 and 32 characters, 63 in
// all.
struct ProductInfoCase {
    const char* name;
    uint32_t product;
    std::string device_name;
    const char* short_name;
    const char* manufacturer;
};

class ProductInfoTest : public ::testing::TestWithParam<ProductInfoCase> {};

TEST_P(ProductInfoTest, FirstDeviceNamesTheAudioDeviceFromItsPersonality) {
    const ProductInfoCase& c = GetParam();
    // This world loads its own property list, so products 1 and 2 have other personalities here
    // than in the remaining tests.
    DriverWorld world(OLBIN_PRODUCT_INFO_PLIST);
    world.add_device(Describe(c.product, 1));
    ASSERT_TRUE(world.run_until([&] { return world.device_count() == 1; }));

    EXPECT_EQ(world.manager()->getDeviceName(), c.device_name);
    EXPECT_EQ(world.manager()->getDeviceShortName(), c.short_name);
    EXPECT_EQ(world.manager()->getManufacturerName(), c.manufacturer);
    // The manager's character array must hold the same cut name as the audio device, with its
    // terminator after 63 characters.
    EXPECT_EQ(std::string(world.manager()->device_name), c.device_name);
}

INSTANTIATE_TEST_SUITE_P(Personalities, ProductInfoTest,
                         ::testing::Values(
                             // No ProductInfo at all: the defaults.
                             ProductInfoCase{"withoutProductInfo", 2, "VORL Device", "VORL",
                                             "Hollenwerk"},
                             // A 70-character name is cut to 63; a number where a string belongs
                             // and a missing key leave the defaults.
                             ProductInfoCase{"longAndMalformed", 1,
                                             std::string("0123456789012345678901234567890"
                                                         "12345678901234567890123456789012"),
                                             "VORL", "Hollenwerk"}),
                         [](const auto& info) { return info.param.name; });

// Reads the default simulator configuration from its file, so the test also notices when that file
// no longer parses or no longer describes two devices the driver accepts.
TEST(SlotsTest, DevicesOfTheDefaultConfigurationAreClaimedAndRead) {
    std::ifstream file(OLBIN_SIM_DEFAULT_CONFIG);
    ASSERT_TRUE(file.good());
    const auto devices = sim::SimDeviceDescription::list_from_json(nlohmann::json::parse(file));
    ASSERT_EQ(devices.size(), 2u);
    DriverWorld world;
    for (const sim::SimDeviceDescription& d : devices) {
        world.add_device(d);
    }
    ASSERT_TRUE(world.run_until([&] { return world.device_count() == 2; }));
    ASSERT_TRUE(world.settle());

    for (uint32_t s = 0; s < 2; ++s) {
        const VORL_DEVICE_STRUCT& slot = world.manager()->Slot(s);
        EXPECT_EQ(slot.state, DEVICE_STATE_NORMAL) << s;
        EXPECT_GT(slot.tx_count, 0u) << s;
        EXPECT_GT(slot.tx[0].sequences.audio, 0u) << s;
        // A first character other than the terminator means that a channel name was really read
        // from the device.
        EXPECT_NE(slot.tx[0].channel_names[0][0], '\0') << s;
        // Compares by index, so it relies on the devices getting their slots in the order they
        // were plugged in.
        EXPECT_STREQ(slot.global.nickname, devices[s].nickname.c_str()) << s;
    }
}

TEST(SlotsTest, RemovingTheLastDeviceSendsRemovalThenReadyAndStopsTheTimers) {
    DriverWorld world;
    RecordingUserClient* client = world.connect();
    ASSERT_NE(client, nullptr);
    SimNode& node = world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    client->events.clear();

    {
        kernel::Machine::Scope scope(world.machine());
        node.unplug();
    }
    ASSERT_TRUE(world.run_until([&] { return world.device_count() == 0; }));
    // The extra second gives late events the time to arrive; one sent after the ready event would
    // break the check of the last two entries.
    world.run_for(1s);

    OlbinFirewire* m = world.manager();
    ASSERT_GE(client->events.size(), 2u);
    EXPECT_EQ(client->events[client->events.size() - 2], BUS_NOTIFICATION_REMOVAL);
    EXPECT_EQ(client->events.back(), BUS_NOTIFICATION_INTERFACE_READY);
    EXPECT_EQ(m->Engine(), nullptr);
    // With no device left the interface still counts as ready: there is nothing more to wait for.
    EXPECT_EQ(m->InterfaceReady(), 1u);
    EXPECT_FALSE(m->watchdog_timer->isArmed());
    EXPECT_FALSE(m->notification_timer->isArmed());
    EXPECT_EQ(m->Slot(0).state, DEVICE_STATE_REMOVED);
    EXPECT_EQ(m->Slot(0).unit, nullptr);

    // The next device creates a new engine and re-arms the watchdog.
    world.add_device(Describe(2, 2));
    ASSERT_TRUE(world.run_until([&] { return world.device_count() == 1; }));
    ASSERT_TRUE(world.settle());
    EXPECT_NE(m->Engine(), nullptr);
    EXPECT_TRUE(m->watchdog_timer->isArmed());
    // The freed slot 0 is used again, now with the GUID of the new device.
    EXPECT_EQ(m->Slot(0).guid64, sim::make_guid(kDeviceVendorId, 2, 2));
}

// Slots do not move up when one is freed. The second device stays in slot 1 and takes over as
// master there, and the engine survives because a device is left.
TEST(SlotsTest, RemovingOneOfTwoDevicesRestartsTheOther) {
    DriverWorld world;
    SimNode& first = world.add_device(Describe(1, 1));
    world.add_device(Describe(2, 2));
    ASSERT_TRUE(world.settle());
    ASSERT_EQ(world.device_count(), 2u);

    {
        kernel::Machine::Scope scope(world.machine());
        first.unplug();
    }
    ASSERT_TRUE(world.run_until([&] { return world.device_count() == 1; }));
    ASSERT_TRUE(world.settle());
    OlbinFirewire* m = world.manager();
    EXPECT_EQ(m->Slot(0).unit, nullptr);
    EXPECT_EQ(m->Slot(1).state, DEVICE_STATE_NORMAL);
    EXPECT_EQ(m->MasterSlot(), 1u);
    EXPECT_NE(m->Engine(), nullptr);
}

TEST(SlotsTest, BusResetSuspendsAndResumesTheSlot) {
    DriverWorld world;
    RecordingUserClient* client = world.connect();
    ASSERT_NE(client, nullptr);
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    client->events.clear();

    {
        kernel::Machine::Scope scope(world.machine());
        world.bus().reset();
    }
    // The arrival is awaited first, since settling alone might be satisfied by the state before
    // the reset was noticed.
    ASSERT_TRUE(world.run_until([&] { return Count(client->events, BUS_NOTIFICATION_ARRIVAL); }));
    ASSERT_TRUE(world.settle());

    // Each event is expected once: a single reset must not suspend the slot or announce its return
    // repeatedly.
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_BUS_RESET), 1u);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_ARRIVAL), 1u);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_INTERFACE_READY), 1u);
    EXPECT_EQ(world.manager()->slot_suspended[0], 0);
    EXPECT_EQ(world.manager()->Slot(0).state, DEVICE_STATE_NORMAL);
}

// Calls the slot methods directly and tracks restart_requests to see which of them ask for a
// restart. Suspending does not, resuming a slot that is not suspended does not, and the resume
// that ends a suspension does.
TEST(SlotsTest, SuspendTwiceNotifiesTwiceAndResumeOfAnActiveSlotDoesNothing) {
    DriverWorld world;
    RecordingUserClient* client = world.connect();
    ASSERT_NE(client, nullptr);
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    client->events.clear();

    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) {
        const uint32_t requests = m.restart_requests;
        EXPECT_TRUE(m.ResumeDev(0));
        EXPECT_EQ(m.restart_requests, requests);
        EXPECT_TRUE(m.SuspendDev(0));
        EXPECT_TRUE(m.SuspendDev(0));
        EXPECT_EQ(m.restart_requests, requests);
        // Slots run from 0 to 4, so 5 is the first index out of range and all three methods must
        // refuse it.
        EXPECT_FALSE(m.SuspendDev(5));
        EXPECT_FALSE(m.ResumeDev(5));
        EXPECT_FALSE(m.RemoveDev(5));
        EXPECT_TRUE(m.ResumeDev(0));
        EXPECT_NE(m.restart_requests, requests);
    }));

    // Suspensions do not add up: two of them give two reset events, but one resume ends both and
    // gives one arrival.
    EXPECT_EQ(client->events,
              (std::vector<uint32_t>{BUS_NOTIFICATION_BUS_RESET, BUS_NOTIFICATION_BUS_RESET,
                                     BUS_NOTIFICATION_ARRIVAL}));
}

// Index 3 is in range but holds no device. The removal must fail without dropping a reference that
// was not taken for that slot, which the unchanged retain count shows.
TEST(SlotsTest, RemovingAnEmptySlotChangesNothing) {
    DriverWorld world;
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) {
        const int references = m.getRetainCount();
        EXPECT_FALSE(m.RemoveDev(3));
        EXPECT_EQ(m.DeviceCount(), 1u);
        EXPECT_EQ(m.getRetainCount(), references);
    }));
}

TEST(SlotsTest, UnsupportedProductIsNeverStarted) {
    DriverWorld world;
    world.add_device(Describe(12, 1));
    // Runs for a fixed time because there is no state to wait for: the device must still be
    // without a slot after three seconds.
    world.run_for(3s);
    EXPECT_EQ(world.device_count(), 0u);
    EXPECT_GE(world.log_count("OlbinFirewireAudio: unsupported device guid:"), 1u);
}

} // namespace
} // namespace olbin::driver_test
