// Device notifications: the FireWire-context callback acts on the urgent bits at once and
// queues every value for the work loop, which tells the clients. Only the device that owns an
// address, in its generation, is heard; a full ring keeps what it holds.
#include "kext/OlbinFirewireAudio.h"
#include "platform/firewire/IOFireWireFamilyCommon.h"
#include "tests/kext/driver/DriverWorld.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace olbin::driver_test {
namespace {

using namespace pelm::vorl;

size_t Count(const std::vector<uint32_t>& events, uint32_t event) {
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

// Each test starts with a settled bus, its device in slot 0 and a client that connected after the
// first restart, so `events` holds nothing from start-up. `node`, `client` and `slot` point into
// things the world owns.
class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        node = &world.add_device(Describe(1, 1));
        ASSERT_TRUE(world.settle());
        client = world.connect();
        ASSERT_NE(client, nullptr);
        slot = &world.manager()->slots[0];
    }

    // Calls the write callback as the family would for a write of `value` from `node_id` in
    // `generation`, `times` times in one FireWire-context event.
    void Deliver(uint32_t value, uint16_t node_id, uint32_t generation, int times = 1) {
        // Nothing is delivered until the machine next runs, by which time the parameters are gone,
        // hence the capture by value. The repeated calls share one event so that the queue builds
        // up before the work loop can drain it; the ring tests depend on this.
        world.machine().post([=, this] {
            IOFWRequestInfo info;
            info.generation = generation;
            info.sourceNodeID = node_id;
            // Quadlets travel big-endian, so on a little-endian host the swap lays out 0x00010040
            // in memory as the bytes 00 01 00 40.
            const uint32_t wire = __builtin_bswap32(value);
            IOFWSpeed speed = kFWSpeed400MBit;
            for (int i = 0; i < times; ++i) {
                // The answer is the same for accepted and ignored writes, so a sender cannot tell
                // them apart.
                EXPECT_EQ(OlbinFirewire::NotificationWriteCallback(slot, node_id, speed,
                                                                   FWAddress(), 4, &wire, &info),
                          kFWResponseComplete);
            }
        });
    }
    void DeliverFromDevice(uint32_t value, int times = 1) {
        // Node id and generation are read now, not at delivery. A bus reset in between would make
        // the write a foreign one.
        Deliver(value, node->device().node_id(), world.bus().generation(), times);
    }

    DriverWorld world;
    SimNode* node = nullptr;
    RecordingUserClient* client = nullptr;
    VORL_DEVICE_STRUCT* slot = nullptr;
};

TEST_F(NotificationTest, DeviceWriteReachesClientsThroughTheWorkLoop) {
    world.machine().post([this] { node->device().notify(0x00010040); });
    ASSERT_TRUE(world.run_until([&] { return Count(client->events, BUS_NOTIFICATION_DEVICE); }));

    EXPECT_EQ(slot->last_notification, 0x00010040u);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_CONFIG), 0u);
    uint32_t quadlets[kDeviceSlots];
    client->FetchNotificationQuadlets(quadlets);
    EXPECT_EQ(quadlets[0], 0x00010040u);
    client->FetchNotificationQuadlets(quadlets);
    EXPECT_EQ(quadlets[0], 0u) << "reading clears";
    EXPECT_EQ(world.manager()->InterfaceReady(), 1u) << "clock status needs no restart";
}

TEST_F(NotificationTest, StreamChangeClearsReadyAndRestarts) {
    // The restart for the fixture's own device is already in the log, so the test compares against
    // this count.
    const size_t restarts = world.log_count("OlbinFirewire::RestartStreaming (");
    world.machine().post([this] { node->device().notify(DEVICE_NOTIFICATION_RX); });
    // Without this wait settle() could return at once, because the bus is still settled from SetUp
    // until the posted write has run.
    ASSERT_TRUE(world.run_until([&] { return world.manager()->InterfaceReady() == 0; }));
    ASSERT_TRUE(world.settle());

    EXPECT_EQ(world.log_count("OlbinFirewire::RestartStreaming ("), restarts + 1);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_CONFIG), 1u);
    // The stream change, then the restart's clock confirmation, drained after the restart.
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_DEVICE), 2u);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_INTERFACE_READY), 1u);
}

TEST_F(NotificationTest, StreamChangeDuringARestartReachesClientsWithoutAnotherRestart) {
    // Set by hand so that the callback takes a restart to be under way, without having to hit the
    // right moment of a real one. It is cleared again at the end, before the world is torn down.
    slot->owner->restart_in_progress = 1;
    const uint32_t requests = world.manager()->restart_requests;
    DeliverFromDevice(DEVICE_NOTIFICATION_TX);
    ASSERT_TRUE(world.run_until([&] { return Count(client->events, BUS_NOTIFICATION_DEVICE); }));

    EXPECT_EQ(world.manager()->restart_requests, requests);
    EXPECT_EQ(world.manager()->InterfaceReady(), 1u);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_CONFIG), 1u);
    uint32_t quadlets[kDeviceSlots];
    client->FetchNotificationQuadlets(quadlets);
    EXPECT_EQ(quadlets[0], DEVICE_NOTIFICATION_TX);
    slot->owner->restart_in_progress = 0;
}

TEST_F(NotificationTest, ClockCountersFollowTheirBits) {
    // One write with both bits takes this counter from 2 to 1 and the other from 0 to 1. Starting
    // at 2 tells a step down by one from a reset to zero.
    gNATWFOlbinFirewire = 2;
    gMLNROlbinFirewire = 0;
    DeliverFromDevice(DEVICE_NOTIFICATION_CLOCK_SELECTED | DEVICE_NOTIFICATION_LOCK);
    world.run_for(1ms);
    EXPECT_EQ(gNATWFOlbinFirewire, 1u);
    EXPECT_EQ(gMLNROlbinFirewire, 1u) << "slot 0 is the master";
    world.run_for(10ms);
}

// The deltas are added to the device's node id and the bus's current generation. In oldGeneration
// the node is right, and adding -1 to the unsigned generation gives the one before it.
struct ForeignCase {
    const char* name;
    int node_delta;
    int generation_delta;
};

class ForeignWriteTest : public NotificationTest,
                         public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignWriteTest, WriteFromAnyoneButTheOwningDeviceIsCountedAndIgnored) {
    const ForeignCase& c = GetParam();
    const uint32_t requests = world.manager()->restart_requests;
    const uint32_t last = slot->last_notification;
    Deliver(DEVICE_NOTIFICATION_RX | DEVICE_NOTIFICATION_LOCK,
            static_cast<uint16_t>(node->device().node_id() + c.node_delta),
            world.bus().generation() + c.generation_delta);
    // Nothing is expected to happen, so there is no condition to wait for, and a fixed time has to
    // pass before the checks mean anything.
    world.run_for(50ms);

    EXPECT_EQ(gNotificationStats.foreign_writes, 1u);
    EXPECT_TRUE(client->events.empty());
    EXPECT_EQ(world.manager()->restart_requests, requests);
    EXPECT_EQ(world.manager()->InterfaceReady(), 1u);
    EXPECT_EQ(slot->last_notification, last);
}

INSTANTIATE_TEST_SUITE_P(Sources, ForeignWriteTest,
                         ::testing::Values(ForeignCase{"otherNode", 1, 0},
                                           ForeignCase{"oldGeneration", 0, -1},
                                           ForeignCase{"otherNodeAndGeneration", 2, 1}),
                         [](const auto& info) { return info.param.name; });

// Unlike the cases above, this write crosses the simulated bus from a second real device, so the
// address lookup is exercised along with the callback.
TEST_F(NotificationTest, ForeignNodeOnTheBusIsNotHeard) {
    SimNode& other = world.add_device(Describe(2, 2));
    // The bus is still settled from SetUp, so the test waits for the second device to show up
    // before it settles again.
    ASSERT_TRUE(world.run_until([&] { return world.device_count() == 2; }));
    ASSERT_TRUE(world.settle());
    // The second device's arrival may have notified the client, and those events would hide what
    // the foreign write does.
    client->events.clear();
    const VORL_DEVICE_STRUCT& first = world.manager()->Slot(0);
    // Builds the 64-bit bus address with the node in the top 16 bits, the high part in the next 16
    // and the low part in the last 32. Node 0xFFC0, high 1 and low 0x100 would give
    // 0xFFC0000100000100.
    const uint64_t address = uint64_t{first.notify_address.node} << 48 |
                             uint64_t{first.notify_address.high} << 32 | first.notify_address.low;
    world.machine().post(
        [&] { world.bus().send_quadlet_write(*other.handle(), address, DEVICE_NOTIFICATION_RX); });
    world.run_for(100ms);

    EXPECT_EQ(gNotificationStats.foreign_writes, 1u);
    EXPECT_TRUE(client->events.empty());
}

TEST_F(NotificationTest, ShortWriteIsAnsweredAndIgnored) {
    world.machine().post([this] {
        IOFWRequestInfo info;
        info.generation = world.bus().generation();
        // Two bytes are half a quadlet, too little to hold a notification value. The write is
        // still answered as complete.
        uint16_t half = 0x0100;
        IOFWSpeed speed = kFWSpeed400MBit;
        EXPECT_EQ(OlbinFirewire::NotificationWriteCallback(slot, node->device().node_id(), speed,
                                                           FWAddress(), 2, &half, &info),
                  kFWResponseComplete);
    });
    world.run_for(50ms);
    EXPECT_TRUE(client->events.empty());
}

TEST_F(NotificationTest, ReadOfTheNotificationAddressIsADataError) {
    IOFWSpeed speed = kFWSpeed400MBit;
    EXPECT_EQ(OlbinFirewire::NotificationReadCallback(slot, 0, speed, FWAddress(), 4, nullptr,
                                                      nullptr, nullptr),
              kFWResponseDataError);
}

TEST_F(NotificationTest, DrainStopsAt101AndComesBackForTheRest) {
    // With the limit of 101 per pass, 150 values leave 49 for a later one. The exact count below
    // also catches a value delivered twice.
    DeliverFromDevice(0x00020000, 150);
    world.run_for(1ms);
    ASSERT_TRUE(
        world.run_until([&] { return Count(client->events, BUS_NOTIFICATION_DEVICE) >= 150; }, 1s));
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_DEVICE), 150u);
    EXPECT_EQ(gNotificationStats.dropped_ring_full, 0u);
}

TEST_F(NotificationTest, FullRingKeepsItsEntriesAndCountsTheRest) {
    // A ring of N places holds N - 1 entries, since one stays free to tell full from empty. Of N +
    // 76 writes in one event, N - 1 are kept and 77 dropped, whatever N is.
    DeliverFromDevice(0x00040000, static_cast<int>(kNotificationRingSize) + 76);
    ASSERT_TRUE(world.run_until(
        [&] { return Count(client->events, BUS_NOTIFICATION_DEVICE) >= kNotificationRingSize - 1; },
        2s));
    // Leaves time for surplus notifications to appear, since the wait above ends as soon as the
    // expected number is reached.
    world.run_for(100ms);

    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_DEVICE), kNotificationRingSize - 1);
    EXPECT_EQ(gNotificationStats.dropped_ring_full, 77u);
}

TEST_F(NotificationTest, NotificationOfARemovedDeviceIsDropped) {
    // The slot empties between the write and the drain.
    OlbinFirewireAudio* unit = slot->unit;
    DeliverFromDevice(0x00080000);
    // Posted after the write, so the callback still finds the unit and queues the value, and the
    // slot is empty by the time the work loop drains it.
    world.machine().post([this] { slot->unit = nullptr; });
    world.run_for(10ms);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_DEVICE), 0u);
    EXPECT_GE(world.log_count("of a removed device dropped"), 1u);
    // Puts the unit back so that teardown finds the slot as the driver left it. This is posted
    // too, so the machine must run once more for it to take effect.
    world.machine().post([this, unit] { slot->unit = unit; });
    world.run_for(1ms);
}

} // namespace
} // namespace olbin::driver_test
