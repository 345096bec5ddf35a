// The control operations as a client reaches them: the clock setters and the notifications they
// send, nicknames, disabling and enabling devices, register transfers, the bus controller of a
// device, the vendor text, error counters, the reported latency and MIDI port counts.
#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/VorlDeviceRegisters.h"
#include "tests/kext/user_client/ControlConnection.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace olbin::user_client_test {
namespace {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;
using driver_test::Describe;

// Each test starts on a settled bus with two devices and one open connection that has every
// default callback registered. The first device is the richer one: it has MIDI ports and accepts
// word clock, which the setter, restore and MIDI tests depend on. world is declared before
// connection, so the connection is destroyed first and can still close itself on a simulated
// thread of that world.
class ControlOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimDeviceDescription first = Describe(1, 1);
        first.transmitters[0].midi = 1;
        first.receivers[0].midi = 2;
        first.source_mask |= 1u << SYNC_WORD_CLOCK; // the master also takes word clock
        world.add_device(first);
        world.add_device(Describe(4, 2));
        // Both devices must be counted before settling, otherwise the bus could settle with one of
        // them and the slot numbers used by the tests would not hold.
        ASSERT_TRUE(world.run_until([&] { return world.device_count() == 2; }));
        ASSERT_TRUE(world.settle());
        connection = std::make_unique<ControlConnection>(world);
        ASSERT_EQ(connection->register_callbacks(), kIOReturnSuccess);
        // Drains what arrived during setup, so the first events() of a test holds only what that
        // test caused.
        connection->events();
    }

    // Dereferences without a check. SetUp has already opened a connection, which needs a manager.
    OlbinFirewire& bus() { return *world.manager(); }
    // The devices report their clock for a while after the bus settled: let them, and forget
    // what they sent.
    void Quiet() {
        world.run_for(std::chrono::seconds(2));
        connection->events();
    }
    // A failed read is reported but does not stop the test; the returned structure then holds
    // whatever the output buffer contained.
    BUS_CONFIG Config() {
        const CallResult call = connection->call(kIoctlBusConfigGet, sizeof(BUS_CONFIG));
        EXPECT_EQ(call.result, kIOReturnSuccess);
        return call.as<BUS_CONFIG>();
    }
    // Sends the name and returns the driver's answer. The copy stops at kNicknameBytes, and a name
    // that fills the field goes out without a terminator, which is how the tests check that the
    // driver cuts it. A shorter name is followed by the zeros of the initialised request. The
    // result is handed out only to callers that ask for it, so the others have to judge by the
    // answer or the events.
    DEVICE_NICKNAME Rename(uint32_t idx, const std::string& name, IOReturn* result = nullptr) {
        DEVICE_NICKNAME request{};
        request.idx = idx;
        std::memcpy(request.nickname, name.data(), std::min<size_t>(name.size(), kNicknameBytes));
        const CallResult call = connection->call_with(kIoctlDeviceNicknameSet, request, 512);
        if (result != nullptr) {
            *result = call.result;
        }
        return call.as<DEVICE_NICKNAME>();
    }
    // The structure takes the state first and the slot second, the reverse of this helper's
    // parameters.
    IOReturn SetState(uint32_t idx, uint32_t state) {
        return connection->call_with(kIoctlDeviceStateSet, DEVICE_SET_STATE{state, idx}).result;
    }

    DriverWorld world;
    std::unique_ptr<ControlConnection> connection;
};

// Runs the setters as one sequence, each case building on the state left by those before it. For
// example, "master already requested" holds only because "another master" ran just before with the
// same GUID. Reordering the cases changes what counts as a change.
TEST_F(ControlOperationsTest, SettersAnswerAndNotify) {
    // Slot 1 is used because the bus starts with a different master, so the first request for this
    // GUID is a real change.
    const uint64_t guid = bus().slots[1].guid64;
    struct Case {
        const char* what;
        uint32_t selector;
        uint64_t value;
        IOReturn expected;
        Events events; // sent by the call itself, before the bus settles
    };
    const Case cases[] = {
        {"rate already requested", kIoctlClockSet, CLOCK_48000, kIOReturnSuccess, {}},
        {"rate index 7", kIoctlClockSet, 7, kIOReturnBadArgument, {}},
        {"unsupported rate", kIoctlClockSet, CLOCK_32000, kIOReturnBadArgument, {}},
        {"supported rate",
         kIoctlClockSet,
         CLOCK_96000,
         kIOReturnSuccess,
         {BUS_NOTIFICATION_DEVICE, BUS_NOTIFICATION_CONFIG}},
        {"source already requested", kIoctlSyncSet, SYNC_INTERNAL, kIOReturnSuccess, {}},
        {"unsupported source", kIoctlSyncSet, SYNC_ADAT, kIOReturnBadArgument, {}},
        {"supported source",
         kIoctlSyncSet,
         SYNC_WORD_CLOCK,
         kIOReturnSuccess,
         {BUS_NOTIFICATION_DEVICE, BUS_NOTIFICATION_CONFIG}},
        {"another master", kIoctlMasterSet, guid, kIOReturnSuccess, {BUS_NOTIFICATION_CONFIG}},
        {"master already requested", kIoctlMasterSet, guid, kIOReturnSuccess, {}},
        {"mode already set", kIoctlOpModeSet, OP_MODE_NORMAL, kIOReturnSuccess, {}},
        {"mode 4", kIoctlOpModeSet, 4, kIOReturnBadArgument, {}},
        {"another mode",
         kIoctlOpModeSet,
         OP_MODE_SAFE_2,
         kIOReturnSuccess,
         {BUS_NOTIFICATION_CONFIG}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Late clock reports would otherwise land among the events of the next call and break the
        // exact comparison.
        Quiet();
        const uint32_t value32 = static_cast<uint32_t>(c.value);
        // The master is a 64-bit GUID and the other values are 32-bit. call_with derives the input
        // size from the type, so passing the 64-bit value for all would give the other selectors 8
        // bytes instead of 4.
        const CallResult call = c.selector == kIoctlMasterSet
                                    ? connection->call_with(c.selector, c.value)
                                    : connection->call_with(c.selector, value32);
        EXPECT_EQ(call.result, c.expected);
        EXPECT_EQ(connection->events(), c.events);
        // The ready word tells a change from a refused or repeated request: it drops to 0 when the
        // call sent events and stays 1 otherwise. It has to be read before settle(), which lets
        // the restart finish and the word return to 1.
        EXPECT_EQ(bus().InterfaceReady(), c.events.empty() ? 1u : 0u);
        ASSERT_TRUE(world.settle());
        if (!c.events.empty()) {
            // Device notifications are left out because their number and position vary with the
            // clock reports. Among the rest, the ready notification has to come last.
            const Events settled = BusEvents(connection->events());
            ASSERT_FALSE(settled.empty());
            EXPECT_EQ(settled.back(), BUS_NOTIFICATION_INTERFACE_READY);
        }
    }
    // Reads the final state back through the driver: the refused cases in between must not have
    // disturbed the accepted rate, master and mode.
    const BUS_CONFIG config = Config();
    EXPECT_EQ(config.clock, CLOCK_96000);
    EXPECT_EQ(config.master_guid64, guid);
    EXPECT_EQ(connection->call(kIoctlOpModeGet, 4).as<uint32_t>(), OP_MODE_SAFE_2);
}

// Every request here succeeds, also one whose index names no device, so the tests look at the
// returned list to see whether a name was applied. The cases run in order: the last two expect the
// long name that the second one stored.
TEST_F(ControlOperationsTest, NicknamesNameOccupiedSlotsOnly) {
    const uint64_t guid = bus().slots[0].guid64;
    const std::string long_name(64, 'n');
    struct Case {
        const char* what;
        uint32_t idx;
        std::string name;
        std::string listed; // the first listed device's nickname afterwards
    };
    // Copied into a string because the slot's own buffer is overwritten by the renames below.
    const std::string before = bus().slots[0].global.nickname;
    const Case cases[] = {
        {"slot 0", 0, "Studio", "Studio"},
        {"64 characters keep 63", 0, long_name, long_name.substr(0, kNicknameChars)},
        {"index 7 names nothing", 7, "Nobody", long_name.substr(0, kNicknameChars)},
        {"an empty slot names nothing", 3, "Ghost", long_name.substr(0, kNicknameChars)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IOReturn result = kIOReturnError;
        const DEVICE_NICKNAME answer = Rename(c.idx, c.name, &result);
        EXPECT_EQ(result, kIOReturnSuccess);
        // The answer is a listing, not an echo of the request: its idx is 0 even when 7 was sent,
        // and its nickname field comes back empty.
        EXPECT_EQ(answer.idx, 0u);
        EXPECT_EQ(answer.device_count, 2u);
        EXPECT_EQ(answer.devices[0].guid64, guid);
        EXPECT_EQ(std::string(answer.devices[0].nickname), c.listed);
        EXPECT_EQ(answer.nickname[0], '\0');
        // The same four events arrive whether or not the index named a device. The last one is a
        // second device notification after the ready one.
        EXPECT_EQ(connection->events(),
                  (Events{BUS_NOTIFICATION_DEVICE, BUS_NOTIFICATION_CONFIG,
                          BUS_NOTIFICATION_INTERFACE_READY, BUS_NOTIFICATION_DEVICE}))
            << "settled: the ready notification follows the name";
        // Equal counters mean that no restart request is outstanding, so a nickname change leaves
        // the bus running.
        EXPECT_EQ(bus().restart_requests, bus().restart_requests_seen) << "no restart";
    }
    // Population put both devices' own names in the table; naming replaced the first's.
    const NICKNAME_TABLE table =
        connection->call(kIoctlNicknameTableGet, sizeof(NICKNAME_TABLE)).as<NICKNAME_TABLE>();
    // Counts the used entries. Two devices must give exactly two, which rules out duplicates from
    // the repeated renames and entries made for index 7 or the empty slot 3.
    size_t named = 0;
    for (const NICKNAME_TABLE_ENTRY& entry : table.entries) {
        if (entry.guid64 == 0) {
            continue;
        }
        ++named;
        EXPECT_TRUE(entry.guid64 == guid || entry.guid64 == bus().slots[1].guid64);
        if (entry.guid64 == guid) {
            EXPECT_EQ(std::string(entry.nickname), long_name.substr(0, kNicknameChars));
        }
    }
    EXPECT_EQ(named, 2u) << "no entry for GUID 0 or for the slot that names nothing";
    // Guards against a first device that already had the expected name, in which case the checks
    // above would prove nothing.
    EXPECT_NE(before, std::string(bus().slots[0].global.nickname));
}

// The mode change leaves a restart pending, and the world is not run before the rename. The
// nickname then sends only the first two of the four events seen on a settled bus: the ready
// notification and the device notification after it are missing.
TEST_F(ControlOperationsTest, NicknameWhilePendingSendsNoReady) {
    ASSERT_EQ(connection->call_with(kIoctlOpModeSet, uint32_t{OP_MODE_SAFE_1}).result,
              kIOReturnSuccess);
    // Removes the notification of the mode change itself, so that only those of the rename are
    // compared.
    connection->events();
    Rename(1, "Rack");
    EXPECT_EQ(connection->events(), (Events{BUS_NOTIFICATION_DEVICE, BUS_NOTIFICATION_CONFIG}));
}

// Walks slot 0 through disabled and back to normal, with a repeat after each change and two
// refused requests in between. The steps depend on their order: state_after is the state of slot 0
// after the step, also for steps that address another slot.
TEST_F(ControlOperationsTest, DisablingAndEnablingDevices) {
    const uint64_t guid = bus().slots[0].guid64;
    struct Step {
        const char* what;
        uint32_t idx;
        uint32_t state;
        IOReturn expected;
        bool changes; // clears the ready word, sends 3 and restarts
        uint32_t state_after;
    };
    const Step steps[] = {
        {"disable", 0, DEVICE_STATE_DISABLED, kIOReturnSuccess, true, DEVICE_STATE_DISABLED},
        {"disable again", 0, DEVICE_STATE_DISABLED, kIOReturnSuccess, false, DEVICE_STATE_DISABLED},
        {"slot 5", 5, DEVICE_STATE_NORMAL, kIOReturnBadArgument, false, DEVICE_STATE_DISABLED},
        {"empty slot", 3, DEVICE_STATE_DISABLED, kIOReturnNoDevice, false, DEVICE_STATE_DISABLED},
        {"enable", 0, DEVICE_STATE_NORMAL, kIOReturnSuccess, true, DEVICE_STATE_NORMAL},
        {"enable again", 0, DEVICE_STATE_NORMAL, kIOReturnSuccess, false, DEVICE_STATE_NORMAL},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Taken before the request so that the count can be compared as a difference. Earlier
        // steps have already raised it.
        const uint32_t requests = bus().restart_requests;
        EXPECT_EQ(SetState(step.idx, step.state), step.expected);
        EXPECT_EQ(connection->events(), step.changes ? Events{BUS_NOTIFICATION_CONFIG} : Events{});
        EXPECT_EQ(bus().InterfaceReady(), step.changes ? 0u : 1u);
        // A repeat or a refusal must not cost the clients a restart, so the counter moves by
        // exactly one for a real change and not at all otherwise.
        EXPECT_EQ(bus().restart_requests, requests + (step.changes ? 1 : 0));
        ASSERT_TRUE(world.settle());
        // The restart after a change sends notifications of its own, which would otherwise be
        // counted for the next step.
        connection->events();
        EXPECT_EQ(bus().slots[0].state, step.state_after);
        const DISABLED_DEVICES_TABLE table =
            connection->call(kIoctlDisabledDevicesTableGet, 256).as<DISABLED_DEVICES_TABLE>();
        size_t listed = 0;
        for (uint64_t entry : table.guid64) {
            // Counting instead of searching shows duplicates: disabling twice must leave one
            // entry, and enabling must remove it. Any other non-zero GUID in the table fails the
            // check below.
            listed += entry == guid ? 1 : 0;
            EXPECT_TRUE(entry == 0 || entry == guid);
        }
        EXPECT_EQ(listed, step.state_after == DEVICE_STATE_DISABLED ? 1u : 0u);
    }
}

// A device that cannot be recorded as disabled must not be disabled at all. The refusal has to
// come before any state, notification or ready word changes.
TEST_F(ControlOperationsTest, FullDisabledTableRefusesAndChangesNothing) {
    // Fills every entry with a distinct non-zero GUID that belongs to neither device, so there is
    // no free entry and no match for slot 0. The write runs on the work loop, where the driver's
    // own calls use the table.
    world.on_work_loop([](OlbinFirewire& m) {
        for (uint32_t i = 0; i < kDisabledDevicesEntries; ++i) {
            m.disabled_devices.guid64[i] = 0xD15AB1ED00000000ull + i;
        }
    });
    const DISABLED_DEVICES_TABLE before = bus().disabled_devices;
    EXPECT_EQ(SetState(0, DEVICE_STATE_DISABLED), kIOReturnNoSpace);
    // A bytewise comparison also catches an entry that was replaced or moved.
    EXPECT_EQ(std::memcmp(&before, &bus().disabled_devices, sizeof(before)), 0);
    EXPECT_TRUE(connection->events().empty());
    EXPECT_EQ(bus().InterfaceReady(), 1u);
}

// Saves the settings, checks that a wrong version is refused as a whole, then restores a mixture
// of acceptable and unsupported values, and finally restores unchanged settings. The stages share
// one bus, so each starts from the state the one before left.
TEST_F(ControlOperationsTest, RestoringDriverSettings) {
    Quiet();
    const DRIVER_RESTORE_SETTINGS saved =
        connection->call(kIoctlDriverSettingsGet, sizeof(DRIVER_RESTORE_SETTINGS))
            .as<DRIVER_RESTORE_SETTINGS>();
    EXPECT_EQ(saved.version, kIoctlAPIVersion);
    EXPECT_EQ(saved.op_mode, bus().op_mode);
    EXPECT_EQ(saved.clock, bus().current_clock);
    EXPECT_EQ(saved.sync, bus().current_sync);
    EXPECT_EQ(saved.master_guid64, bus().current_master);

    // None of these versions equals the one the driver reports. The mode is changed as well, so
    // that a restore that went ahead despite the version would show in op_mode.
    for (uint32_t version : {0u, 4100u, 4102u}) {
        SCOPED_TRACE(version);
        DRIVER_RESTORE_SETTINGS other = saved;
        other.version = version;
        other.op_mode = OP_MODE_SAFE_2;
        const uint32_t requests = bus().restart_requests;
        EXPECT_EQ(connection->call_with(kIoctlDriverSettingsRestore, other).result,
                  kIOReturnBadArgument);
        EXPECT_EQ(bus().op_mode, saved.op_mode);
        EXPECT_EQ(bus().restart_requests, requests);
        EXPECT_TRUE(connection->events().empty());
    }

    // A rate the master does not support keeps the requested one; the rest applies.
    DRIVER_RESTORE_SETTINGS restore = saved;
    // The same rate is refused with an error by the clock setter. Inside a restore it is skipped
    // and the call still succeeds.
    restore.clock = CLOCK_32000;
    restore.op_mode = OP_MODE_SAFE_2;
    restore.sync = SYNC_WORD_CLOCK;
    // Slot 1's GUID is put in the disabled list to show that this part of the structure has no
    // effect on the driver's own table.
    restore.disabled.guid64[0] = bus().slots[1].guid64;
    restore.nicknames.entries[0].guid64 = bus().slots[1].guid64;
    // Fills the whole field with no terminator. The driver has to end the name itself, as the
    // checks on the slot and on the table entry show: kNicknameChars letters, then a zero.
    std::memset(restore.nicknames.entries[0].nickname, 'r', kNicknameBytes);
    EXPECT_EQ(connection->call_with(kIoctlDriverSettingsRestore, restore).result, kIOReturnSuccess);
    // Compares the requested values rather than the current ones, because the restart that applies
    // them has not run yet.
    EXPECT_EQ(bus().requested_clock, saved.clock);
    EXPECT_EQ(bus().op_mode, OP_MODE_SAFE_2);
    EXPECT_EQ(bus().requested_sync, SYNC_WORD_CLOCK);
    EXPECT_EQ(bus().disabled_devices.guid64[0], 0u) << "the disabled list is not restored";
    EXPECT_EQ(std::string(bus().slots[1].global.nickname), std::string(kNicknameChars, 'r'));
    EXPECT_EQ(bus().nickname_table.entries[0].nickname[kNicknameChars], '\0');
    EXPECT_EQ(connection->events(), (Events{BUS_NOTIFICATION_DEVICE, BUS_NOTIFICATION_CONFIG}));
    // The restart is pending at this point. settle() and Quiet() below bring the bus back to rest
    // before the settings are read again.
    EXPECT_EQ(bus().InterfaceReady(), 0u);
    ASSERT_TRUE(world.settle());
    Quiet();

    // The same settings again still count as a change: the names are applied anew.
    const DRIVER_RESTORE_SETTINGS again =
        connection->call(kIoctlDriverSettingsGet, sizeof(DRIVER_RESTORE_SETTINGS))
            .as<DRIVER_RESTORE_SETTINGS>();
    const uint32_t requests = bus().restart_requests;
    EXPECT_EQ(connection->call_with(kIoctlDriverSettingsRestore, again).result, kIOReturnSuccess);
    // Unlike the individual setters, which ignore a value that is already requested, a restore
    // asks for one restart even when nothing differs.
    EXPECT_EQ(bus().restart_requests, requests + 1);
    EXPECT_EQ(connection->events(), (Events{BUS_NOTIFICATION_DEVICE, BUS_NOTIFICATION_CONFIG}));
}

// Checks asynchronous reads and writes at the nickname register of slot 0. Its address is the
// device space base plus the section's offset plus the register's offset within the section. The
// section table counts in quadlets, so an entry of 10 stands for 40 bytes.
TEST_F(ControlOperationsTest, RegisterTransfers) {
    using vorl_regs::kDeviceSpaceHi;
    using vorl_regs::kDeviceSpaceLo;
    // The nickname register, 16 bytes into the device's global section.
    const uint32_t nickname =
        kDeviceSpaceLo + bus().slots[0].section_table[0] * 4 + vorl_regs::kNicknameOffset;
    // The header holds the address, the transfer size in bytes and the slot. data_bytes may
    // disagree with the header's size, which is what the refusal cases rely on.
    struct Case {
        const char* what;
        uint32_t selector;
        ASYNC_TRANSFER header;
        uint32_t data_bytes; // behind the header in the input
        uint32_t out;
        IOReturn expected;
        uint32_t out_size;
    };
    // A read answers a 16-byte header plus the data, so 8 bytes need 16 + 8 = 24: a buffer of 24
    // passes and 23 is refused. The size 0xFFFFFFF4 plus 16 wraps to 4 in 32 bits and would seem
    // to fit 20, so it has to be refused too. The second case reads what the first one wrote and
    // must stay behind it.
    const Case cases[] = {
        {"write two quadlets",
         kIoctlAsyncWrite,
         {kDeviceSpaceHi, 0, nickname, 8, 0},
         8,
         0,
         kIOReturnSuccess,
         0},
        {"read them back, 24-byte buffer",
         kIoctlAsyncRead,
         {kDeviceSpaceHi, 0, nickname, 8, 0},
         4,
         24,
         kIOReturnSuccess,
         24},
        {"read nothing",
         kIoctlAsyncRead,
         {kDeviceSpaceHi, 0, nickname, 0, 0},
         4,
         20,
         kIOReturnSuccess,
         16},
        {"slot 5",
         kIoctlAsyncRead,
         {kDeviceSpaceHi, 0, nickname, 4, 5},
         4,
         20,
         kIOReturnBadArgument,
         20},
        {"empty slot",
         kIoctlAsyncRead,
         {kDeviceSpaceHi, 0, nickname, 4, 4},
         4,
         20,
         kIOReturnNoDevice,
         20},
        {"read past the buffer",
         kIoctlAsyncRead,
         {kDeviceSpaceHi, 0, nickname, 8, 0},
         4,
         23,
         kIOReturnBadArgument,
         23},
        {"read size not whole quadlets",
         kIoctlAsyncRead,
         {kDeviceSpaceHi, 0, nickname, 6, 0},
         4,
         40,
         kIOReturnBadArgument,
         40},
        {"read size that wraps",
         kIoctlAsyncRead,
         {kDeviceSpaceHi, 0, nickname, 0xFFFFFFF4, 0},
         4,
         20,
         kIOReturnBadArgument,
         20},
        {"write past the input",
         kIoctlAsyncWrite,
         {kDeviceSpaceHi, 0, nickname, 8, 0},
         4,
         0,
         kIOReturnBadArgument,
         0},
        {"write size not whole quadlets",
         kIoctlAsyncWrite,
         {kDeviceSpaceHi, 0, nickname, 2, 0},
         4,
         0,
         kIOReturnBadArgument,
         0},
        {"write size that wraps",
         kIoctlAsyncWrite,
         {kDeviceSpaceHi, 0, nickname, 0xFFFFFFF4, 0},
         4,
         0,
         kIOReturnBadArgument,
         0},
        {"write to an empty slot",
         kIoctlAsyncWrite,
         {kDeviceSpaceHi, 0, nickname, 4, 2},
         4,
         0,
         kIOReturnNoDevice,
         0},
    };
    // Both words are non-zero and differ, so zeros or swapped quadlets cannot pass for a correct
    // read.
    const uint32_t written[2] = {0x41424344, 0x45464748};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> in(sizeof(ASYNC_TRANSFER) + c.data_bytes, 0);
        std::memcpy(in.data(), &c.header, sizeof(c.header));
        // Copies only as much data as the case has room for. The read cases carry 4 bytes behind
        // the header as well, since their input has to reach the selector's minimum size.
        std::memcpy(in.data() + sizeof(c.header), written, std::min<size_t>(c.data_bytes, 8));
        const CallResult call =
            connection->call(c.selector, in.data(), static_cast<uint32_t>(in.size()), c.out);
        EXPECT_EQ(call.result, c.expected) << IOReturnName(call.result);
        // A refusal leaves the size as the caller gave it, while a successful read reports what it
        // used: 16 for a read of nothing into a 20-byte buffer.
        EXPECT_EQ(call.out_size, c.out_size);
        if (c.expected != kIOReturnSuccess) {
            // For the write cases the output is empty and this loop does nothing.
            for (uint8_t byte : call.out) {
                ASSERT_EQ(byte, 0xCC) << "a refused read leaves the buffer alone";
            }
        } else if (c.selector == kIoctlAsyncRead) {
            // The answer starts with the request's header unchanged, followed by the data at
            // offset 16. For the read of nothing, the second comparison covers 0 bytes and holds
            // trivially.
            EXPECT_EQ(std::memcmp(call.out.data(), &c.header, sizeof(c.header)), 0);
            EXPECT_EQ(std::memcmp(call.out.data() + 16, written, c.header.size), 0);
        }
    }
}

// Both devices hang on the same simulated bus, so both slots must answer the GUID of its local
// node. An index outside the slots is a bad argument, while a valid but empty slot has no device.
TEST_F(ControlOperationsTest, BusControllerOfADevice) {
    struct Case {
        uint32_t slot;
        IOReturn expected;
    };
    for (const Case c : {Case{0, kIOReturnSuccess}, Case{1, kIOReturnSuccess},
                         Case{3, kIOReturnNoDevice}, Case{5, kIOReturnBadArgument}}) {
        SCOPED_TRACE(c.slot);
        const CallResult call = connection->call_with(kIoctlBusControllerIdGet, c.slot, 8);
        EXPECT_EQ(call.result, c.expected);
        if (c.expected == kIOReturnSuccess) {
            EXPECT_EQ(call.as<uint64_t>(), world.bus().local_guid());
            EXPECT_EQ(call.out_size, 8u);
        }
    }
}

// Asks for 128 bytes, the size of the text field, and expects its last byte to be zero, so a
// client can treat the answer as a C string.
TEST_F(ControlOperationsTest, VendorTextComesFromTheBundle) {
    const CallResult call = connection->call(kIoctlVendorVersionStrGet, 128);
    ASSERT_EQ(call.result, kIOReturnSuccess);
    const auto text = call.as<VENDOR_VERSION_STR>();
    EXPECT_STREQ(text.text, "Olbin Engineering Ltd. 4.2.1.40723 beta");
    EXPECT_EQ(text.text[127], '\0');
}

// The bus keeps running during the test and may add errors of its own. The counters are therefore
// seeded with large values and compared as bounds, not for equality.
TEST_F(ControlOperationsTest, ErrorCountersAreReadAndCleared) {
    // Three different values show a swapped pair of fields, at least where a smaller counter
    // stands in for a larger one: 1000 in the place of tx_errors fails the check for 2000.
    world.on_work_loop([](OlbinFirewire& m) {
        m.rx_errors = 1000;
        m.tx_errors = 2000;
        m.sequence_errors = 3000;
    });
    BUS_ERROR errors = connection->call(kIoctlBusErrorGet, 32).as<BUS_ERROR>();
    EXPECT_GE(errors.rx_errors, 1000u);
    EXPECT_GE(errors.tx_errors, 2000u);
    EXPECT_GE(errors.sequence_errors, 3000u);
    // The OR is zero only if every reserved word is zero, so one comparison covers all five.
    EXPECT_EQ(errors.reserved[0] | errors.reserved[1] | errors.reserved[2] | errors.reserved[3] |
                  errors.reserved1,
              0u);
    ASSERT_EQ(connection->call(kIoctlBusErrorClear).result, kIOReturnSuccess);
    errors = connection->call(kIoctlBusErrorGet, 32).as<BUS_ERROR>();
    // Below the seed means the clear took effect; errors counted since then are allowed.
    EXPECT_LT(errors.rx_errors, 1000u);
    EXPECT_LT(errors.tx_errors, 2000u);
    EXPECT_LT(errors.sequence_errors, 3000u);
}

// The latency a client reports is added to the engine's own, and a new report takes the place of
// the last one instead of adding to it.
TEST_F(ControlOperationsTest, ReportedLatencyReplacesThePreviousPair) {
    OlbinFirewireAudioEngine* engine = bus().Engine();
    ASSERT_NE(engine, nullptr);
    // Takes out whatever is already reported, leaving the engine's own latency as the base for all
    // three rounds.
    const uint32_t input = engine->getInputSampleLatency() - bus().reported_latency_input;
    const uint32_t output = engine->getOutputSampleLatency() - bus().reported_latency_output;
    // The repeated pair is the point of the list: the input must read base + 10 after both rounds,
    // not base + 20 after the second. The last pair shows that values can also go down, with
    // output back at its base.
    for (const REPORTED_LATENCY latency :
         {REPORTED_LATENCY{10, 20}, REPORTED_LATENCY{10, 20}, REPORTED_LATENCY{3, 0}}) {
        EXPECT_EQ(connection->call_with(kIoctlReportedLatencyAdd, latency).result,
                  kIOReturnSuccess);
        EXPECT_EQ(bus().reported_latency_input, latency.input_frames);
        EXPECT_EQ(bus().reported_latency_output, latency.output_frames);
        EXPECT_EQ(engine->getInputSampleLatency(), input + latency.input_frames);
        EXPECT_EQ(engine->getOutputSampleLatency(), output + latency.output_frames);
    }
}

// The port counts are matched to devices by position in the list, so entry 0 must be the device
// from SetUp with one transmitting and two receiving ports. The second device was described
// without any.
TEST_F(ControlOperationsTest, MidiPortsByListPosition) {
    const DEVICE_MIDI_INFO info =
        connection->call(kIoctlMIDIInfoGet, sizeof(DEVICE_MIDI_INFO)).as<DEVICE_MIDI_INFO>();
    ASSERT_EQ(info.device_count, 2u);
    EXPECT_EQ(info.devices[0].guid64, bus().slots[0].guid64);
    EXPECT_EQ(info.midi_in[0], 1u) << "transmitters: ports the host receives from";
    EXPECT_EQ(info.midi_out[0], 2u) << "receivers: ports the host sends to";
    EXPECT_EQ(info.midi_in[1], 0u);
    EXPECT_EQ(info.midi_out[1], 0u);
    // Positions past the device count must be zero, so that a client that walks all slots finds no
    // leftover device or port.
    for (uint32_t p = 2; p < kDeviceSlots; ++p) {
        EXPECT_EQ(info.devices[p].guid64, 0u);
        EXPECT_EQ(info.midi_in[p] | info.midi_out[p], 0u);
    }
}

} // namespace
} // namespace olbin::user_client_test
