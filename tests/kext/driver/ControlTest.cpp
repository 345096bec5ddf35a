// The clock and device-list control operations: each setter's equal, refused and changed
// paths with their notifications and the restart that applies a change, and the records that
// report the bus configuration, the device list and one device's clock.
#include "kext/OlbinFirewireAudio.h"
#include "tests/kext/driver/RestartSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace olbin::driver_test {
namespace {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

// No device in these tests is built with this GUID, so selecting it asks for a master that is
// absent.
constexpr uint64_t kOtherGuid = 0x0A0B0C0000499999ull;

enum class Operation { rate, sync, master, opmode };

// The expected result and events together tell the three paths apart: success without events is an
// equal value, kIOReturnBadArgument without events a refusal, and success with events a change.
struct SetterCase {
    const char* name;
    Operation operation;
    // This is 64 bits wide because a master is named by its GUID; Call narrows it to 32 bits for
    // the other operations.
    uint64_t value;
    IOReturn expected_result;
    std::vector<uint32_t> expected_events;
};

// The bus of these tests: one device with 44.1, 48 and 96 kHz and sources AES 1, ADAT and
// internal, settled at 48 kHz on the internal clock in mode 1 and selected as master.
class ControlTest : public ::testing::Test {
protected:
    // The client connects after the bus has settled, so its event list starts without the
    // notifications of the device's arrival and tests can compare it whole.
    void SetUp() override {
        node = &AddAndSettle(world, ClockDevice(1, 1, {1, 2, 4}, {0, 5, 8, 12}));
        client = world.connect();
        ASSERT_NE(client, nullptr);
    }

    // Runs one setter on the work loop and returns without letting the bus settle, so a restart it
    // requests is still pending afterwards. If the work loop did not run the function, the answer
    // would stay kIOReturnError, which none of the cases expects.
    IOReturn Call(Operation operation, uint64_t value) {
        IOReturn result = kIOReturnError;
        world.on_work_loop([&](OlbinFirewire& m) {
            switch (operation) {
            case Operation::rate:
                result = m.SetNewSamplingRate(static_cast<uint32_t>(value));
                break;
            case Operation::sync:
                result = m.SetNewClockSyncSource(static_cast<uint32_t>(value));
                break;
            case Operation::master:
                result = m.SetNewMaster(value);
                break;
            case Operation::opmode:
                result = m.SetOpMode(static_cast<uint32_t>(value));
                break;
            }
        });
        return result;
    }

    DriverWorld world;
    SimNode* node = nullptr;
    RecordingUserClient* client = nullptr;
};

class SetterTest : public ControlTest, public ::testing::WithParamInterface<SetterCase> {};

// For the change to CLOCK_96000, the setter succeeds and sends two events, restart_requests grows
// by one, InterfaceReady drops to 0 and poke_daemon becomes 1. An equal or refused value must
// leave the count as it was, the interface ready and poke_daemon at 0.
TEST_P(SetterTest, EqualValueDoesNothingRefusedValueChangesNothingOtherwiseRestarts) {
    const SetterCase& c = GetParam();
    OlbinFirewire* m = world.manager();
    // Compared as a difference, because settling the bus may already have counted requests.
    const uint32_t requests = m->restart_requests;
    // Success alone does not mean a change, since an equal value succeeds too; the event list
    // tells them apart.
    const bool changes = c.expected_result == kIOReturnSuccess && !c.expected_events.empty();

    EXPECT_EQ(Call(c.operation, c.value), c.expected_result);
    EXPECT_EQ(client->events, c.expected_events);
    EXPECT_EQ(m->restart_requests, changes ? requests + 1 : requests);
    EXPECT_EQ(m->InterfaceReady(), changes ? 0u : 1u);
    EXPECT_EQ(m->poke_daemon, changes ? 1 : 0);
}

// Rates 1, 2 and 4 give the mask 0x16, in which the bit of CLOCK_88200 (3) is clear. Value 7 is
// one past the highest rate index, 6. Value 33 guards the range check: a 32-bit shift that wraps
// would turn it into bit 1, which is set, and accept it.
INSTANTIATE_TEST_SUITE_P(
    Rate, SetterTest,
    ::testing::Values(SetterCase{"equal", Operation::rate, CLOCK_48000, kIOReturnSuccess, {}},
                      SetterCase{
                          "notSupported", Operation::rate, CLOCK_88200, kIOReturnBadArgument, {}},
                      SetterCase{"beyondTheTable", Operation::rate, 7, kIOReturnBadArgument, {}},
                      SetterCase{"beyondTheMask", Operation::rate, 33, kIOReturnBadArgument, {}},
                      SetterCase{"changed",
                                 Operation::rate,
                                 CLOCK_96000,
                                 kIOReturnSuccess,
                                 {BUS_NOTIFICATION_DEVICE, BUS_NOTIFICATION_CONFIG}}),
    [](const auto& info) { return info.param.name; });

// As with the rates, 44 wraps to 12 in a 32-bit shift, and source 12 is both supported and current
// here, so a missing range check could pass unnoticed with a value that wraps to an unsupported
// source.
INSTANTIATE_TEST_SUITE_P(
    Sync, SetterTest,
    ::testing::Values(
        SetterCase{"equal", Operation::sync, SYNC_INTERNAL, kIOReturnSuccess, {}},
        SetterCase{"notSupported", Operation::sync, SYNC_WORD_CLOCK, kIOReturnBadArgument, {}},
        // The device has source 8, but no master offers the host's stream.
        SetterCase{"hostStream", Operation::sync, SYNC_ARX_1, kIOReturnBadArgument, {}},
        SetterCase{"beyondTheMask", Operation::sync, 44, kIOReturnBadArgument, {}},
        SetterCase{"changed",
                   Operation::sync,
                   SYNC_ADAT,
                   kIOReturnSuccess,
                   {BUS_NOTIFICATION_DEVICE, BUS_NOTIFICATION_CONFIG}}),
    [](const auto& info) { return info.param.name; });

// The setter does not ask whether the GUID is on the bus: an absent device and kNoGuid64 are both
// accepted and left for the restart to resolve. Unlike a rate or source change, a new master sends
// no BUS_NOTIFICATION_DEVICE.
INSTANTIATE_TEST_SUITE_P(Master, SetterTest,
                         ::testing::Values(SetterCase{"equal",
                                                      Operation::master,
                                                      sim::make_guid(kDeviceVendorId, 1, 1),
                                                      kIOReturnSuccess,
                                                      {}},
                                           SetterCase{"absentDevice",
                                                      Operation::master,
                                                      kOtherGuid,
                                                      kIOReturnSuccess,
                                                      {BUS_NOTIFICATION_CONFIG}},
                                           SetterCase{"none",
                                                      Operation::master,
                                                      kNoGuid64,
                                                      kIOReturnSuccess,
                                                      {BUS_NOTIFICATION_CONFIG}}),
                         [](const auto& info) { return info.param.name; });

// Modes run up to 3, so 4 is the first value refused.
INSTANTIATE_TEST_SUITE_P(
    OpMode, SetterTest,
    ::testing::Values(SetterCase{"equal", Operation::opmode, OP_MODE_NORMAL, kIOReturnSuccess, {}},
                      SetterCase{"beyondThree", Operation::opmode, 4, kIOReturnBadArgument, {}},
                      SetterCase{"changed",
                                 Operation::opmode,
                                 OP_MODE_SAFE_1,
                                 kIOReturnSuccess,
                                 {BUS_NOTIFICATION_CONFIG}}),
    [](const auto& info) { return info.param.name; });

// Describes the bus after the restart, where SetterCase describes the moment after the call.
struct AppliedCase {
    const char* name;
    Operation operation;
    uint64_t value;
    // The rate index sits above the low byte and the source in it: 0x040C is rate 4 (96 kHz) with
    // source 12 (internal).
    uint32_t expected_clock_setting; // of the device afterwards
    uint32_t expected_op_mode;
    // What stays selected, which can differ from the device that acts as master.
    uint64_t expected_requested_master;
};

class AppliedTest : public ControlTest, public ::testing::WithParamInterface<AppliedCase> {};

// Call leaves the restart pending and settle() lets it run. The one expected clock setting is
// checked both in the device and, split into its two parts, in the driver, so the two cannot
// disagree.
TEST_P(AppliedTest, RestartAppliesTheChangeAndAnnouncesIt) {
    const AppliedCase& c = GetParam();
    ASSERT_EQ(Call(c.operation, c.value), kIOReturnSuccess);
    ASSERT_TRUE(world.settle());

    const OlbinFirewire* m = world.manager();
    EXPECT_EQ(node->device().clock_setting(), c.expected_clock_setting);
    EXPECT_EQ(m->current_clock, c.expected_clock_setting >> 8);
    EXPECT_EQ(m->current_sync, c.expected_clock_setting & 0xFF);
    EXPECT_EQ(m->op_mode, c.expected_op_mode);
    EXPECT_EQ(m->requested_master, c.expected_requested_master);
    // The single device is master in every case, even when another GUID remains requested.
    EXPECT_EQ(m->MasterSlot(), 0u);
    EXPECT_EQ(m->InterfaceReady(), 1u);
    // The setters themselves do not send this event, so the one counted here comes from the
    // restart.
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_INTERFACE_READY), 1u);
    EXPECT_EQ(m->settle_ticks, 2u);
}

// Built from the same numbers as the fixture's device, so it is that device's GUID.
const uint64_t kDeviceGuid = sim::make_guid(kDeviceVendorId, 1, 1);

// Each clock case changes one half of the setting and must keep the other: 0x0205 is still rate 2
// (48 kHz) with source 5, and 0x040C still source 12. The remaining cases leave the device at
// 0x020C.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppliedTest,
    ::testing::Values(
        AppliedCase{"rate", Operation::rate, CLOCK_96000, 0x040C, OP_MODE_NORMAL, kDeviceGuid},
        AppliedCase{"sync", Operation::sync, SYNC_ADAT, 0x0205, OP_MODE_NORMAL, kDeviceGuid},
        // An absent master stays selected; the device stands in.
        AppliedCase{"absentMaster", Operation::master, kOtherGuid, 0x020C, OP_MODE_NORMAL,
                    kOtherGuid},
        // No master selected: the first device is selected again.
        AppliedCase{"noMaster", Operation::master, kNoGuid64, 0x020C, OP_MODE_NORMAL, kDeviceGuid},
        AppliedCase{"opmode", Operation::opmode, OP_MODE_SAFE_2, 0x020C, OP_MODE_SAFE_2,
                    kDeviceGuid}),
    [](const auto& info) { return info.param.name; });

// The second call must be compared with the rate already requested. Compared with the running 48
// kHz, the same 96 kHz would look like a change and ask for another restart.
TEST_F(ControlTest, RequestedRateAgainWhileARestartIsPendingSendsNothing) {
    ASSERT_EQ(Call(Operation::rate, CLOCK_96000), kIOReturnSuccess);
    // Drops the first call's notifications, so the emptiness check below concerns the second call
    // alone.
    client->events.clear();
    const uint32_t requests = world.manager()->restart_requests;
    ASSERT_EQ(Call(Operation::rate, CLOCK_96000), kIOReturnSuccess);
    EXPECT_TRUE(client->events.empty());
    EXPECT_EQ(world.manager()->restart_requests, requests);
}

TEST_F(ControlTest, OpModeIsAnsweredAndANullAnswerIsRefused) {
    // Both start values are wrong answers on purpose: 99 is no mode, and success is not what a
    // null pointer should get, so the checks pass only if GetOpMode produced the results.
    uint32_t mode = 99;
    IOReturn nullResult = kIOReturnSuccess;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) {
        EXPECT_EQ(m.GetOpMode(&mode), kIOReturnSuccess);
        nullResult = m.GetOpMode(nullptr);
    }));
    EXPECT_EQ(mode, OP_MODE_NORMAL);
    EXPECT_EQ(nullResult, kIOReturnBadArgument);
}

// Two devices: the first with 2 transmitters (2 and 3 channels) and 3 receivers of 2, the
// second with the longest nickname a device holds (63 characters).
class ListTest : public ::testing::Test {
protected:
    // The devices are added and settled one after the other, which puts them in slots 0 and 1 in
    // that order.
    void SetUp() override {
        sim::SimDeviceDescription first = ClockDevice(1, 1, {1, 2, 4}, {0, 12});
        // The braces copy the described transmitter twice before the list is replaced, so reading
        // from the list being assigned is well defined. The second copy is then given three
        // channels and a name for each.
        first.transmitters = {first.transmitters[0], first.transmitters[0]};
        first.transmitters[1].audio = {3, 3, 3};
        first.transmitters[1].names = {"a", "b", "c"};
        first.receivers = {first.receivers[0], first.receivers[0], first.receivers[0]};
        first.device_flags = DEVICE_FLAG_EAP;
        AddAndSettle(world, first);
        sim::SimDeviceDescription second = Describe(2, 2);
        second.nickname = std::string(63, 'n');
        AddAndSettle(world, second);
    }
    DriverWorld world;
};

TEST_F(ListTest, BusConfigurationListsTheDevicesAndTheirChannels) {
    BUS_CONFIG config;
    // The fill pattern makes any field GetConfigInfo leaves unwritten show up, which is what gives
    // the zero checks on the reserved and pad fields their meaning.
    std::memset(&config, 0xA5, sizeof(config));
    uint32_t count = 0;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) { count = m.GetConfigInfo(&config); }));

    EXPECT_EQ(count, 2u);
    EXPECT_EQ(config.device_count, 2u);
    EXPECT_EQ(config.master_guid64, sim::make_guid(kDeviceVendorId, 1, 1));
    EXPECT_EQ(config.clock, CLOCK_48000);
    EXPECT_EQ(config.sync, SYNC_INTERNAL);
    // Rates 1, 2 and 4 set bits 0x02, 0x04 and 0x10; sources 0 and 12 below set 0x0001 and 0x1000.
    EXPECT_EQ(config.clock_caps, 0x16u);
    EXPECT_EQ(config.sync_caps, 0x1001u);
    EXPECT_EQ(config.reserved0, 0u);
    EXPECT_EQ(config.reserved1, 0u);
    EXPECT_EQ(config.pad, 0u);
    EXPECT_STREQ(config.sync_names[12], "Internal");
    // Inputs come from the devices' transmitters and outputs from their receivers: 2 + 3 of the
    // first device and 2 of the second make 7 inputs, and three receivers of 2 plus one of 2 make
    // 8 outputs.
    EXPECT_EQ(config.input_channels, 2u + 3u + 2u);
    EXPECT_EQ(config.output_channels, 3u * 2u + 2u);

    EXPECT_EQ(config.devices[0].idx, 0u);
    EXPECT_EQ(config.devices[0].state, DEVICE_STATE_NORMAL);
    EXPECT_EQ(config.devices[0].device_flags, DEVICE_FLAG_EAP);
    EXPECT_STREQ(config.devices[0].nickname, "device 1");
    EXPECT_EQ(config.devices[1].idx, 1u);
    EXPECT_EQ(config.devices[1].guid64, sim::make_guid(kDeviceVendorId, 2, 2));
    // Comparing the whole string shows that the longest nickname is neither cut short nor left
    // without its terminator.
    EXPECT_EQ(std::string(config.devices[1].nickname), std::string(63, 'n'));
    // Unused entries here are marked with kNoGuid64 and kNoDeviceIdx, whereas those of
    // GetDeviceInfo are plain zero, so the two lists need different tests for an empty entry.
    for (uint32_t i = 2; i < kDeviceSlots; ++i) {
        EXPECT_EQ(config.devices[i].guid64, kNoGuid64);
        EXPECT_EQ(config.devices[i].idx, kNoDeviceIdx);
        EXPECT_EQ(config.devices[i].state, 0u);
        EXPECT_EQ(config.devices[i].nickname[0], '\0');
    }
}

TEST_F(ListTest, SuspendedDevicesAreNotListed) {
    BUS_CONFIG config;
    DEVICE_INFO devices[kDeviceSlots];
    std::memset(devices, 0xA5, sizeof(devices));
    uint32_t count = 0;
    uint32_t answered = 0;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) {
        // The flag is set and put back within one work-loop call, so the driver's other work there
        // does not run with the device marked suspended.
        m.slot_suspended[0] = 1;
        m.GetConfigInfo(&config);
        // The number of devices is delivered twice, as the return value and through the pointer,
        // and both are checked.
        answered = m.GetDeviceInfo(&count, devices);
        m.slot_suspended[0] = 0;
    }));
    EXPECT_EQ(config.device_count, 1u);
    // The list is packed: the device of slot 1 moves up to entry 0. The idx field, not the
    // position, therefore names the slot.
    EXPECT_EQ(config.devices[0].idx, 1u);
    // The five inputs of the suspended device are left out of the total as well.
    EXPECT_EQ(config.input_channels, 2u);
    EXPECT_EQ(answered, 1u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(devices[0].idx, 1u);
    EXPECT_EQ(devices[0].guid64, sim::make_guid(kDeviceVendorId, 2, 2));
    EXPECT_EQ(devices[0].reserved, 0u);
    EXPECT_EQ(devices[1].guid64, 0u) << "unused entries are cleared";
    EXPECT_EQ(devices[1].idx, 0u);
}

struct ClockCase {
    const char* name;
    uint32_t slot;
    bool expected_read;
};

class ClockParamTest : public ControlTest, public ::testing::WithParamInterface<ClockCase> {};

// A slot without a device, or a number beyond the slots, must clear the whole record, not leave
// the caller's old bytes in it. The idx is then 0 too, so it does not show which slot was asked
// for.
TEST_P(ClockParamTest, ClockStateIsReadFromTheDeviceOrAllZero) {
    const ClockCase& c = GetParam();
    DEVICE_CLOCK clock;
    std::memset(&clock, 0xA5, sizeof(clock));
    ASSERT_TRUE(
        world.on_work_loop([&](OlbinFirewire& m) { m.GetCurrentClockParam(c.slot, &clock); }));
    if (c.expected_read) {
        EXPECT_EQ(clock.measured_rate, 48000u);
        EXPECT_EQ(clock.lock_status, 1u);
        EXPECT_EQ(clock.input_status, 0u) << "the internal clock is no input";
        EXPECT_EQ(clock.idx, c.slot);
    } else {
        // Cleared with memset because memcmp also compares padding bytes, which an initializer
        // need not set.
        DEVICE_CLOCK zero;
        std::memset(&zero, 0, sizeof(zero));
        EXPECT_EQ(std::memcmp(&clock, &zero, sizeof(clock)), 0);
    }
    EXPECT_EQ(clock.stream_valid[0], 0u);
    EXPECT_EQ(clock.stream_valid[1], 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockParamTest,
                         ::testing::Values(ClockCase{"present", 0, true},
                                           ClockCase{"emptySlot", 3, false},
                                           ClockCase{"beyondTheSlots", 7, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ControlTest, ClockStateFollowsTheDeviceAndKeepsTheLastValueOfAFailedRead) {
    DEVICE_CLOCK clock;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) { m.GetCurrentClockParam(0, &clock); }));
    ASSERT_EQ(clock.measured_rate, 48000u);

    // ADAT: unlocked at once, then locked to input bit 4.
    ASSERT_EQ(Call(Operation::sync, SYNC_ADAT), kIOReturnSuccess);
    ASSERT_TRUE(world.settle());
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) { m.GetCurrentClockParam(0, &clock); }));
    EXPECT_EQ(clock.lock_status, 1u);
    // The input bit is not the source number: ADAT is source 5 but reports as bit 4.
    EXPECT_EQ(clock.input_status, 1u << 4);

    sim::SimDeviceFaults faults;
    sim::SimFaultRule rule;
    // The rule is aimed at reads of one field, so writes and the device's other fields stay
    // unaffected.
    rule.target.kind = sim::SimFaultTarget::Kind::global_field;
    rule.target.name = "measured_rate";
    rule.access = sim::kSimAccessRead;
    faults.rules.push_back(rule);
    // The posted function refers to the local faults and has to run before the next read;
    // advancing the machine by 1 ms gives it that chance while the local is still alive.
    world.machine().post([&] { node->device().set_faults(faults); });
    world.run_for(1ms);
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) { m.GetCurrentClockParam(0, &clock); }));
    EXPECT_EQ(clock.measured_rate, 48000u) << "the last value read";
    EXPECT_EQ(clock.lock_status, 1u);
    // One failed read leaves exactly one line, naming the register and the slot.
    EXPECT_EQ(world.log_count("GetCurrentClockParam: register 0x5c of slot 0 unread"), 1u);
}

// One receive stream and the stream_valid pair expected when slot 0 is queried; entry is the index
// in that pair the stream reports to.
struct StreamValidCase {
    const char* name;
    uint32_t stream_slot;
    uint32_t entry;
    uint32_t idle_ticks;
    uint32_t packet_seen;
    uint32_t expected[2];
};

class StreamValidTest : public ControlTest,
                        public ::testing::WithParamInterface<StreamValidCase> {};

// The receive table is replaced by a single made-up record, so the answer depends on the case's
// values alone. Saving, querying and restoring share one work-loop call.
TEST_P(StreamValidTest, ReceiveStreamsOfTheSlotReportWhetherPacketsPass) {
    const StreamValidCase& c = GetParam();
    DEVICE_CLOCK clock;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) {
        // A stand-in record: the table is put back before anything else sees it.
        const _VORL_STREAM_STRUCT saved = m.recv_streams[0];
        const uint32_t savedCount = m.recv_stream_count;
        // Starting from an empty record leaves the fields not set below at zero instead of keeping
        // those of the saved stream.
        m.recv_streams[0] = _VORL_STREAM_STRUCT{};
        m.recv_streams[0].type = kStreamTypeReceive;
        m.recv_streams[0].device_slot = c.stream_slot;
        m.recv_streams[0].entry = c.entry;
        m.recv_streams[0].idle_ticks = c.idle_ticks;
        m.recv_streams[0].packet_seen = c.packet_seen;
        // With a count of 1, the query looks at the record just filled in and not at later ones.
        m.recv_stream_count = 1;
        m.GetCurrentClockParam(0, &clock);
        m.recv_streams[0] = saved;
        m.recv_stream_count = savedCount;
    }));
    EXPECT_EQ(clock.stream_valid[0], c.expected[0]);
    EXPECT_EQ(clock.stream_valid[1], c.expected[1]);
}

// A stream counts as valid when a packet was seen and it has been idle for fewer than 15 ticks: 14
// still gives 1, 15 gives 0, and 3 idle ticks without a packet also give 0. The record has entries
// 0 and 1, so a stream with entry 2 must be ignored rather than written past the pair. A stream of
// slot 1 does not show in the answer for slot 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamValidTest,
    ::testing::Values(StreamValidCase{"passing", 0, 1, 0, 1, {0, 1}},
                      StreamValidCase{"failing", 0, 0, 3, 0, {0, 0}},
                      StreamValidCase{"idleFourteenTicks", 0, 0, 14, 1, {1, 0}},
                      StreamValidCase{"idleFifteenTicks", 0, 0, 15, 1, {0, 0}},
                      StreamValidCase{"otherSlot", 1, 0, 0, 1, {0, 0}},
                      StreamValidCase{"entryBeyondTheRecord", 0, 2, 0, 1, {0, 0}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace olbin::driver_test
