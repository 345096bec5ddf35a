// The streaming restart as a whole: the devices' order, the choice of the clock master, the
// clock selection written to every device, devices on another controller, and how every
// restart ends: settled, or asking for another one a bounded number of times.
#include "kext/OlbinFirewireAudio.h"
#include "tests/kext/driver/RestartSupport.h"

#include <gtest/gtest.h>

namespace olbin::driver_test {
namespace {

using namespace pelm::vorl;

// Plugs simulated devices into a driver world, lets restarts run, then compares the manager's
// fields, the devices' clock settings and the events a connected client recorded. Manager state is
// changed on the work loop, and final results are read once the world has settled. Where a device
// must land in a given slot, it is plugged in only after the one before it holds its own. A client
// connects ahead of the first device to see its whole arrival, or after settling to see just what
// a later restart sends.
struct OrderDevice {
    uint32_t sort_order;
    uint32_t serial;
};

struct OrderCase {
    const char* name;
    std::vector<OrderDevice> devices; // plugged in this order: slot i holds devices[i]
    // Slot numbers, not serials, and one for each of the kMaxDeviceSlots slots, so empty slots
    // have to be listed too.
    std::vector<uint32_t> expected;   // slot_order
};

class OrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderTest, SlotsAreOrderedBySortOrderThenGuidWithEmptySlotsAsAllOnes) {
    const OrderCase& c = GetParam();
    DriverWorld world;
    for (const OrderDevice& device : c.devices) {
        sim::SimDeviceDescription d = Describe(1, device.serial);
        d.sort_order = device.sort_order;
        // One device at a time, so slot i holds devices[i].
        AddAndSettle(world, d);
    }
    // The raw array is copied into a vector so that one comparison covers its full length and a
    // mismatch prints the whole order.
    const std::vector<uint32_t> order(world.manager()->slot_order,
                                      world.manager()->slot_order + kMaxDeviceSlots);
    EXPECT_EQ(order, c.expected);
}

// In bySortOrder, slot 2 has sort order 0 and a real GUID, so it leads; empty slots 3 and 4 also
// count as 0 but lose the tie; slot 1 with order 1 and slot 0 with order 2 follow, giving 2, 3, 4,
// 1, 0. In tiesByGuid the serials 9, 3 and 5 sort as 3, 5, 9, which are slots 1, 2 and 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderTest,
    ::testing::Values(
        OrderCase{"inSlotOrder", {{0, 1}, {0, 2}}, {0, 1, 2, 3, 4}},
        OrderCase{"bySortOrder", {{2, 1}, {1, 2}, {0, 3}}, {2, 3, 4, 1, 0}},
        OrderCase{"tiesByGuid", {{0, 9}, {0, 3}, {0, 5}}, {1, 2, 0, 3, 4}},
        // Empty slots count with sort order 0 and GUID all ones: after the present devices of
        // sort order 0, before every device of a higher one.
        OrderCase{"emptySlotsAmongSortOrders", {{1, 1}, {0, 3}, {0, 2}}, {2, 1, 3, 4, 0}},
        OrderCase{"fiveDevices", {{4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}}, {4, 3, 2, 1, 0}}),
    [](const auto& info) { return info.param.name; });

// A requested master and what one restart makes of it. The slot that runs as master and the GUID
// that stays selected are separate expectations because they differ when the selected device is
// absent.
struct MasterCase {
    const char* name;
    // Requested master before the restart: a serial of the two devices (1 or 2), 0 for none, 9
    // for a GUID no device has.
    uint32_t selected_serial;
    uint32_t expected_slot;
    bool expected_config;               // the restart itself sends BUS_NOTIFICATION_CONFIG
    uint32_t expected_requested_serial; // 0: none, else the serial whose GUID stays selected
};

class MasterTest : public ::testing::TestWithParam<MasterCase> {};

// Product 1 is fixed here, so the result matches a plugged device only if that was described as
// Describe(1, serial). Serial 9 gives a well-formed GUID that neither device has.
uint64_t GuidOfSerial(uint32_t serial) {
    return sim::make_guid(kDeviceVendorId, 1, serial);
}

TEST_P(MasterTest, SelectedMasterElseFirstActiveSlot) {
    const MasterCase& c = GetParam();
    DriverWorld world;
    AddAndSettle(world, Describe(1, 1));
    AddAndSettle(world, Describe(1, 2));
    // Connected after both devices have settled, so the events of their arrival are not in the
    // counts below.
    RecordingUserClient* client = world.connect();
    ASSERT_NE(client, nullptr);

    // The selection and the request share one callback on the work loop, so no restart can run
    // between them with the old selection.
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) {
        m.requested_master = c.selected_serial == 0 ? kNoGuid64 : GuidOfSerial(c.selected_serial);
        m.RequestStreamingRestart(false);
    }));
    ASSERT_TRUE(world.settle());

    const OlbinFirewire* m = world.manager();
    EXPECT_EQ(m->MasterSlot(), c.expected_slot);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_CONFIG), c.expected_config ? 1u : 0u);
    const uint64_t requested =
        c.expected_requested_serial == 0 ? kNoGuid64 : GuidOfSerial(c.expected_requested_serial);
    EXPECT_EQ(m->requested_master, requested);
    // In absentStaysSelected both fields hold the GUID of serial 9 although MasterSlot() is 0:
    // they name the selected master, not the device standing in for it.
    EXPECT_EQ(m->current_master, requested);
}

// The configuration event goes out where the selection does not name a present device. With none
// chosen, slot 0 is taken and serial 1 becomes the selection; with serial 2 selected, slot 1 is
// master and nothing has to be announced.
INSTANTIATE_TEST_SUITE_P(
    Cases, MasterTest,
    ::testing::Values(MasterCase{"noneChosenTakesTheFirstAndSelectsIt", 0, 0, true, 1},
                      MasterCase{"selectedSecond", 2, 1, false, 2},
                      MasterCase{"selectedFirst", 1, 0, false, 1},
                      // An absent master stays selected while the first device stands in.
                      MasterCase{"absentStaysSelected", 9, 0, true, 9}),
    [](const auto& info) { return info.param.name; });

// Without a usable device there is no master to choose: the choice stays as it was, and no
// slot table is read at "no slot".
TEST(RestartTest, NoUsableDeviceLeavesTheMasterChoiceAlone) {
    // Exercises ChooseMaster() directly. The only device is marked as failed within one work loop
    // callback and set back to normal before the callback ends, so other work on the loop does not
    // meet the altered state.
    DriverWorld world;
    AddAndSettle(world, Describe(1, 1));
    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) {
        m.slots[0].state = DEVICE_STATE_ERROR;
        const uint32_t slot = m.master_slot;
        const uint64_t controller = m.master_bus_controller_id;
        const uint64_t requested = m.requested_master;
        // Finding no usable device is not reported as a failure: the result is true and the
        // earlier choice stands.
        EXPECT_TRUE(m.ChooseMaster());
        EXPECT_EQ(m.master_slot, slot);
        // The slot kept from the earlier choice must remain a real index, below the kNoSlot
        // marker, because slot tables are indexed with it.
        EXPECT_LT(m.master_slot, kNoSlot);
        EXPECT_EQ(m.master_bus_controller_id, controller);
        EXPECT_EQ(m.requested_master, requested);
        m.slots[0].state = DEVICE_STATE_NORMAL;
    }));
}

// A clock setting holds the rate index in its high byte and the source index in its low byte. At
// first the master has 0x020C, rate index 2 on source 12, and the other device 0x0208, the same
// rate on source 8. After the request for 96000 with SYNC_AES_1 the rate index is 4 on both, the
// master moves to source 0 (0x0400) and the other stays on source 8 (0x0408).
TEST(RestartTest, MasterRunsOnTheSourceAndEveryOtherDeviceFollowsTheHost) {
    DriverWorld world;
    SimNode& first = AddAndSettle(world, ClockDevice(1, 1, {1, 2, 4}, {0, 8, 12}));
    SimNode& second = AddAndSettle(world, ClockDevice(1, 2, {1, 2, 4}, {0, 8, 12}));
    EXPECT_EQ(first.device().clock_setting(), 0x020Cu);
    EXPECT_EQ(second.device().clock_setting(), 0x0208u);

    Request(world, CLOCK_96000, SYNC_AES_1);
    ASSERT_TRUE(world.settle());
    EXPECT_EQ(first.device().clock_setting(), 0x0400u);
    EXPECT_EQ(second.device().clock_setting(), 0x0408u);
    // The manager's record of what it wrote has to agree with what the devices hold, slot by slot.
    EXPECT_EQ(world.manager()->last_clock_setting[0], 0x0400u);
    EXPECT_EQ(world.manager()->last_clock_setting[1], 0x0408u);
    EXPECT_EQ(world.manager()->current_rate, 96000u);
    EXPECT_TRUE(first.device().locked());
    // Source 8 locks to the host's stream, which these devices do not receive.
    EXPECT_FALSE(second.device().locked());
}

TEST(RestartTest, DeviceOnAnotherControllerThanTheMasterIsDropped) {
    DriverWorld world;
    // The second controller has to exist before a device description can refer to it by its index.
    const uint32_t other = world.add_controller();
    AddAndSettle(world, Describe(1, 1));
    sim::SimDeviceDescription far = Describe(1, 2);
    far.controller = other;
    SimNode& remote = AddAndSettle(world, far);

    const OlbinFirewire* m = world.manager();
    // The first device is already master when the second arrives, so it is the newcomer on the
    // other controller that loses its place. The remaining device still gets the interface ready.
    EXPECT_EQ(m->MasterSlot(), 0u);
    EXPECT_EQ(m->Slot(1).bus_controller_id, world.computer().local_guid(other));
    EXPECT_EQ(m->Slot(1).state, DEVICE_STATE_ERROR);
    EXPECT_EQ(m->Slot(1).notify_space, nullptr) << "ownership released";
    EXPECT_EQ(m->Slot(0).state, DEVICE_STATE_NORMAL);
    EXPECT_EQ(m->InterfaceReady(), 1u);
    // It took no part: its clock was not written.
    EXPECT_EQ(remote.device().clock_setting(), 0x020Cu);
    // Zero is the value of a slot whose clock setting has not been written.
    EXPECT_EQ(m->last_clock_setting[1], 0u);
}

// A configuration that the restart cannot stream with still settles once and stays quiet.
struct QuietCase {
    const char* name;
    // Changes the description before the device is plugged in. The cases pass lambdas without
    // captures, which convert to this plain function pointer.
    void (*shape)(sim::SimDeviceDescription& d);
    uint32_t expected_state;
    // Compared with both the logged restart lines and the manager's own counter, so the two must
    // agree.
    size_t expected_restarts;
};

class QuietTest : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietTest, BusSettlesWithReadyOneAndRestartsNoMore) {
    const QuietCase& c = GetParam();
    DriverWorld world;
    // Connected before the device exists, so the event counts below cover its whole life on the
    // bus.
    RecordingUserClient* client = world.connect();
    ASSERT_NE(client, nullptr);
    sim::SimDeviceDescription d = Describe(1, 1);
    c.shape(d);
    world.add_device(d);
    ASSERT_TRUE(world.settle(30s));
    // Settling once is not enough: a restart that keeps asking for another would show up in this
    // extra minute and raise the counts.
    world.run_for(60s);

    const OlbinFirewire* m = world.manager();
    EXPECT_EQ(m->Slot(0).state, c.expected_state);
    EXPECT_EQ(Restarts(world), c.expected_restarts);
    EXPECT_EQ(m->restart_count, c.expected_restarts);
    EXPECT_EQ(m->InterfaceReady(), 1u);
    EXPECT_EQ(m->restart_in_progress, 0);
    // One ready event is expected even in the case with three restarts, since the two that end in
    // a retry do not announce a settled bus.
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_INTERFACE_READY), 1u);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_ARRIVAL), 1u) << "the device is listed";
}

// The first two cases cannot be helped by trying again, so one restart settles the bus without the
// device. Failing clock writes may be temporary, which is why that case expects the first restart
// plus two retries, 3 in all.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuietTest,
    ::testing::Values(
        QuietCase{"ownedByAnotherHost",
                  [](sim::SimDeviceDescription& d) { d.keep_owner = 0xFFC1'0000'0000'1000ull; },
                  DEVICE_STATE_OWNED_ELSEWHERE, 1},
        QuietCase{"fiveReceivers",
                  [](sim::SimDeviceDescription& d) { d.receivers.assign(5, d.receivers.front()); },
                  DEVICE_STATE_ERROR, 1},
        // Retried twice, then given up on.
        QuietCase{"clockWritesAlwaysFail", [](sim::SimDeviceDescription& d) { FailClockWrites(d); },
                  DEVICE_STATE_ERROR, 3}),
    [](const auto& info) { return info.param.name; });

// The error rule applies to the first clock write alone, so the first restart fails and the second
// succeeds. The test looks at the world between the two and again after the second.
TEST(RestartTest, FailedClockWriteRetriesWithoutAnnouncingASettledBus) {
    DriverWorld world;
    RecordingUserClient* client = world.connect();
    ASSERT_NE(client, nullptr);
    sim::SimDeviceDescription d = Describe(1, 1);
    FailClockWrites(d, 1);
    SimNode& node = world.add_device(d);
    ASSERT_TRUE(world.run_until([&] { return world.manager()->restart_count == 1; }));
    // The counter can reach 1 while that restart is still running, so its end is awaited
    // separately before the ready word and events are checked.
    ASSERT_TRUE(world.run_until([&] { return world.manager()->restart_in_progress == 0; }));
    EXPECT_EQ(world.manager()->InterfaceReady(), 0u);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_INTERFACE_READY), 0u);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_ARRIVAL), 0u);

    ASSERT_TRUE(world.settle());
    EXPECT_EQ(world.manager()->restart_count, 2u);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_INTERFACE_READY), 1u);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_ARRIVAL), 1u);
    EXPECT_EQ(world.manager()->Slot(0).state, DEVICE_STATE_NORMAL);
    // The success clears the failure count, so an earlier error does not use up the retries of a
    // later restart.
    EXPECT_EQ(world.manager()->clock_write_failures[0], 0u);
    EXPECT_EQ(node.device().clock_setting(), 0x020Cu);
}

// A restart that needed a retry must not leave the manager deaf to later changes. Two restarts
// bring the device up, and the notification from the device has to cause the third.
TEST(RestartTest, StreamChangeAfterARetriedRestartRestartsAgain) {
    DriverWorld world;
    sim::SimDeviceDescription d = Describe(1, 1);
    FailClockWrites(d, 1);
    SimNode& node = world.add_device(d);
    ASSERT_TRUE(world.settle());
    ASSERT_EQ(world.manager()->restart_count, 2u);

    world.machine().post([&] { node.device().notify(DEVICE_NOTIFICATION_RX); });
    // The ready word falling to 0 shows that the notification was taken up; without this wait the
    // following settle could be satisfied by the state before it.
    ASSERT_TRUE(world.run_until([&] { return world.manager()->InterfaceReady() == 0; }));
    ASSERT_TRUE(world.settle());
    EXPECT_EQ(world.manager()->restart_count, 3u);
}

// Which of two devices rejects its clock writes, and which slot is master once that device has
// been given up.
struct GiveUpCase {
    const char* name;
    uint32_t failing_slot; // of two devices, slot 0 the master
    uint32_t expected_master;
};

class GiveUpTest : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(GiveUpTest, DeviceWhoseClockWritesFailIsGivenUpAfterTwoRetries) {
    const GiveUpCase& c = GetParam();
    DriverWorld world;
    // Pointers to nodes the world owns, kept so that the surviving device can be looked up by its
    // slot number.
    std::vector<SimNode*> nodes;
    for (uint32_t slot = 0; slot < 2; ++slot) {
        sim::SimDeviceDescription d = Describe(1, slot + 1);
        if (slot == c.failing_slot) {
            FailClockWrites(d);
        }
        nodes.push_back(&world.add_device(d));
        // Waits for the slot rather than for settling: this fixes the slot numbers, and the
        // failing restarts are left to run on.
        ASSERT_TRUE(world.run_until([&] { return world.device_count() == slot + 1; }));
    }
    ASSERT_TRUE(world.settle(30s));
    world.run_for(10s);

    const OlbinFirewire* m = world.manager();
    // With slots 0 and 1 alone in use, this turns the failing slot into the other one.
    const uint32_t good = 1 - c.failing_slot;
    EXPECT_EQ(m->Slot(c.failing_slot).state, DEVICE_STATE_ERROR);
    EXPECT_EQ(m->Slot(good).state, DEVICE_STATE_NORMAL);
    EXPECT_EQ(m->MasterSlot(), c.expected_master);
    // The first restart and two retries. Dropping the failing device and, if it was master, moving
    // the role to slot 1 takes no further restart.
    EXPECT_EQ(m->restart_count, 3u);
    EXPECT_EQ(m->InterfaceReady(), 1u);
    // The remaining device runs on its own clock as master.
    EXPECT_EQ(nodes[good]->device().clock_setting(), 0x020Cu);
}

INSTANTIATE_TEST_SUITE_P(Cases, GiveUpTest,
                         ::testing::Values(GiveUpCase{"other", 1, 0}, GiveUpCase{"master", 0, 1}),
                         [](const auto& info) { return info.param.name; });

// Calls RestartStreaming() directly for a device that is suspended but still in its normal state.
// Such a restart cannot finish, so it must ask for one more and still clear its in-progress flag.
TEST(RestartTest, SuspendedActiveDeviceRetriesAndClearsTheRestartFlag) {
    DriverWorld world;
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    OlbinFirewire* m = world.manager();
    // Starts as the opposite of the expected result, so the check below depends on the call having
    // set it.
    VORL_RESTART_OUTCOME outcome = kRestartSettled;
    uint32_t requests = 0;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& bus) {
        bus.StopStreaming(true);
        bus.slot_suspended[0] = 1;
        requests = bus.restart_requests;
        outcome = bus.RestartStreaming();
        // Lifting the suspension lets the requested retry succeed; the final settle relies on it.
        bus.slot_suspended[0] = 0;
    }));
    EXPECT_EQ(outcome, kRestartRetry);
    EXPECT_EQ(m->restart_in_progress, 0);
    EXPECT_EQ(m->restart_requests, requests + 1);
    ASSERT_TRUE(world.settle());
}

// Three rounds of changes arrive 100 ms and then 250 ms apart, each before the previous one has
// led to a restart. They must merge into a single restart that uses the last rate, 48000, not
// 96000 or 44100.
TEST(RestartTest, ChangesWhileOneIsPendingSettleOnceWithTheLastValues) {
    DriverWorld world;
    SimNode& node = world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    const size_t restarts = Restarts(world);
    RecordingUserClient* client = world.connect();
    ASSERT_NE(client, nullptr);

    ASSERT_TRUE(world.on_work_loop(
        [](OlbinFirewire& m) { EXPECT_EQ(m.SetNewSamplingRate(CLOCK_96000), kIOReturnSuccess); }));
    world.run_for(100ms);
    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) {
        EXPECT_EQ(m.SetOpMode(OP_MODE_SAFE_2), kIOReturnSuccess);
        EXPECT_EQ(m.SetNewSamplingRate(CLOCK_44100), kIOReturnSuccess);
    }));
    world.run_for(250ms);
    ASSERT_TRUE(world.on_work_loop(
        [](OlbinFirewire& m) { EXPECT_EQ(m.SetNewSamplingRate(CLOCK_48000), kIOReturnSuccess); }));
    ASSERT_TRUE(world.settle());

    const OlbinFirewire* m = world.manager();
    // The last rate gives 0x020C, the setting these devices also start with, yet one restart is
    // still expected.
    EXPECT_EQ(Restarts(world), restarts + 1);
    EXPECT_EQ(m->CurrentClock(), CLOCK_48000);
    EXPECT_EQ(m->current_send_packets_per_group, 14u);
    EXPECT_EQ(node.device().clock_setting(), 0x020Cu);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_INTERFACE_READY), 1u);
    EXPECT_EQ(m->settle_ticks, 2u);
}

} // namespace
} // namespace olbin::driver_test
