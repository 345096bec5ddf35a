// Population of a slot from the device's register space: old and new firmware layouts, the
// names areas, the nickname table, and every way a device is refused (state 6) before anything
// reads past the driver's tables.
#include "kext/OlbinFirewireAudio.h"
#include "tests/kext/driver/DriverWorld.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace olbin::driver_test {
namespace {

using namespace pelm::vorl;

// Each test shapes a SimDeviceDescription, plugs it into a DriverWorld and compares what the
// driver stored in a slot with what the device was told to present. Devices that should work are
// awaited with settle; those expected in the error or disabled state go through ReachesState,
// which waits for that state and checks that it lasts. The parameterised suites vary one aspect at
// a time: section sizes, firmware version, or a fault or bad count. FirstSlot returns a live
// reference, so its fields change when a later restart populates the slot again.
const VORL_DEVICE_STRUCT& FirstSlot(DriverWorld& world) {
    return world.manager()->Slot(0);
}

// Runs until a restart has put the first slot in `state`, lets that restart finish, and answers
// whether the slot is still in it.
bool ReachesState(DriverWorld& world, uint32_t state) {
    const bool reached = world.run_until(
        [&] {
            const OlbinFirewire* m = world.manager();
            // The unit pointer shows the slot is occupied, so an empty slot whose state happens to
            // match cannot end the wait. The log count requires that a restart has begun.
            return m->Slot(0).unit != nullptr && m->Slot(0).state == state &&
                   world.log_count("OlbinFirewire::RestartStreaming (") > 0;
        },
        10s);
    world.run_for(300ms);
    return reached && world.manager()->Slot(0).state == state;
}

TEST(PopulationTest, NewFirmwareSuppliesItsOwnCapsAndNames) {
    DriverWorld world;
    sim::SimDeviceDescription d = Describe(1, 1);
    d.rate_mask = 0x16;
    d.source_mask = 0x1100;
    world.add_device(d);
    ASSERT_TRUE(world.settle());

    const VORL_DEVICE_STRUCT& slot = FirstSlot(world);
    // The source mask fills the upper half and the rate mask the lower: 0x1100 and 0x16 give
    // 0x11000016. Neither mask matches the driver's own values, so the result can only come from
    // the device.
    EXPECT_EQ(slot.global.clock_sync_caps, 0x1100u << 16 | 0x16u);
    // Searching backwards from position 0 can match only at position 0, so this tests how the list
    // starts. Each name ends in one backslash, written as two in the literal.
    EXPECT_EQ(std::string(slot.global.clock_source_names).rfind("AES 1\\AES 2\\", 0), 0u);
    EXPECT_EQ(slot.tx_count, 1u);
    EXPECT_EQ(slot.rx_count, 1u);
    EXPECT_STREQ(slot.tx[0].channel_names[0], "in 1");
    EXPECT_STREQ(slot.tx[0].channel_names[1], "in 2");
    EXPECT_STREQ(slot.rx[0].channel_names[1], "out 2");
    EXPECT_EQ(slot.tx[0].sequences.audio, 2u);
    EXPECT_EQ(slot.rx[0].sequences.audio, 2u);
    EXPECT_EQ(slot.populated, 1u);
}

// The sizes the device reports and the capabilities expected from them. Zero can stand for the
// device's own value because the test always gives the device a nonzero one.
struct LayoutCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters and
    // digits.
    const char* name;
    uint32_t global_size;
    uint32_t entry_size;
    uint32_t expected_caps; // 0: the device's own
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The two sizes act independently. The global size decides whether capabilities and clock names
// come from the driver or the device, while channel names must read the same for either entry
// size.
TEST_P(LayoutTest, GlobalSizeAndEntrySizeDecideWhereValuesComeFrom) {
    const LayoutCase& c = GetParam();
    DriverWorld world;
    sim::SimDeviceDescription d = Describe(1, 1);
    d.global_size = c.global_size;
    d.entry_size = c.entry_size;
    d.rate_mask = 0x06;
    d.source_mask = 0x1001;
    world.add_device(d);
    ASSERT_TRUE(world.settle());

    const VORL_DEVICE_STRUCT& slot = FirstSlot(world);
    // The device's own value is 0x10010006, which differs from the driver's 0x10FF007F, so the
    // comparison tells the two sources apart.
    const uint32_t caps = c.expected_caps != 0 ? c.expected_caps : (0x1001u << 16 | 0x06u);
    EXPECT_EQ(slot.global.clock_sync_caps, caps);
    // Only the old25 case comes here; from a global size of 26 on the names are the device's own.
    if (c.global_size <= 25) {
        // The driver's own names, each with its backslash, and one more to end the list.
        const std::string names = slot.global.clock_source_names;
        EXPECT_EQ(names.rfind("AES 1\\AES 2\\AES 3\\", 0), 0u) << names;
        EXPECT_NE(names.find("ARX 4\\Internal\\\\"), std::string::npos) << names;
    }
    EXPECT_STREQ(slot.tx[0].channel_names[0], "in 1");
    EXPECT_STREQ(slot.rx[0].channel_names[1], "out 2");
}

// The sizes lie on both sides of each boundary: 25 and 26 for the global section, 325 and 326 for
// an entry.
INSTANTIATE_TEST_SUITE_P(Firmware, LayoutTest,
                         ::testing::Values(LayoutCase{"old25", 25, 326, 0x10FFu << 16 | 0x7Fu},
                                           LayoutCase{"new26", 26, 326, 0},
                                           LayoutCase{"full95", 95, 326, 0},
                                           LayoutCase{"shortNames325", 95, 325, 0},
                                           LayoutCase{"longNames326", 95, 326, 0}),
                         [](const auto& info) { return info.param.name; });

struct FirmwareCase {
    const char* name;
    uint32_t product;
    uint32_t firmware;
    uint32_t pacing;
    // True when the driver is expected to put its own speed, latencies and dual-wire flag in place
    // of what the device reports.
    bool fixed_values;
    bool eap;
};

class FirmwareValuesTest : public ::testing::TestWithParam<FirmwareCase> {};

// The device reports speed 3 and latencies 11 and 12, while the fixed values are 2, 5 and 6. No
// pair is equal, so each check shows which source was used.
TEST_P(FirmwareValuesTest, OldFirmwareGetsFixedValues) {
    const FirmwareCase& c = GetParam();
    DriverWorld world;
    sim::SimDeviceDescription d = Describe(c.product, 1);
    d.firmware_version = c.firmware;
    d.bus_speed = 3;
    d.input_latency_frames = 11;
    d.output_latency_frames = 12;
    world.add_device(d);
    ASSERT_TRUE(world.settle());

    const vorl_regs::GLOBAL_SECTION& g = FirstSlot(world).global;
    EXPECT_EQ(FirstSlot(world).midi_pacing_factor, c.pacing);
    EXPECT_EQ(g.bus_speed, c.fixed_values ? 2u : 3u);
    EXPECT_EQ(g.input_latency, c.fixed_values ? 5u : 11u);
    EXPECT_EQ(g.output_latency, c.fixed_values ? 6u : 12u);
    EXPECT_EQ((g.device_flags & DEVICE_FLAG_DUAL_WIRE) != 0, c.fixed_values);
    EXPECT_EQ((g.device_flags & DEVICE_FLAG_EAP) != 0, c.eap);
    // The only device is the master, so the manager must take the latency from the slot after any
    // replacement: 5 for old firmware, 11 otherwise.
    EXPECT_EQ(world.manager()->master_input_latency, g.input_latency);
}

// Among the old versions here, 0x01000A00 gives a pacing factor of 8 while 0x010009FF and
// 0x01000900 give 2. The EAP flag follows the product instead: 4 and 6 have it, 1 and 5 do not.
INSTANTIATE_TEST_SUITE_P(Versions, FirmwareValuesTest,
                         ::testing::Values(FirmwareCase{"release", 1, 0x81200010, 8, false, false},
                                           FirmwareCase{"old", 1, 0x01000A00, 8, true, false},
                                           FirmwareCase{"oldModelD", 4, 0x01000A00, 8, true, true},
                                           FirmwareCase{"oldModelF", 6, 0x010009FF, 2, true, true},
                                           FirmwareCase{"oldModelE", 5, 0x01000900, 2, true,
                                                        false}),
                         [](const auto& info) { return info.param.name; });

struct RefusalCase {
    const char* name;
    // Applied to a valid Describe(1, 1) device before it is plugged in, so whatever it alters is
    // the sole reason for the refusal.
    std::function<void(sim::SimDeviceDescription&)> change;
    // True where both counts must end at zero, even if only one direction is at fault. With false
    // they may keep a value, but only within the table limits.
    bool counts_zero;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Builds a complete fault set with a single read rule; assigning it to a description replaces any
// rules already there.
sim::SimDeviceFaults ReadFault(sim::SimFaultTarget::Kind kind, const std::string& section,
                               uint32_t entry = 0) {
    sim::SimFaultRule rule;
    rule.target.kind = kind;
    rule.target.name = section;
    rule.target.entry = entry;
    rule.access = sim::kSimAccessRead;
    sim::SimDeviceFaults faults;
    faults.rules.push_back(rule);
    return faults;
}

sim::SimStreamEntry Channels(uint32_t count, const std::string& name = "c") {
    sim::SimStreamEntry entry;
    // The three counts are set alike, so the number of channels does not depend on which of them
    // the driver picks.
    entry.audio = {count, count, count};
    for (uint32_t i = 0; i < count; ++i) {
        entry.names.push_back(name);
    }
    return entry;
}

// A refused slot must still be fit to walk: the error state is not enough if a count or channel
// number beyond the tables stays behind for later code to loop over.
TEST_P(RefusalTest, DeviceIsMarkedErrorAndNothingReadsPastTheTables) {
    const RefusalCase& c = GetParam();
    DriverWorld world;
    sim::SimDeviceDescription d = Describe(1, 1);
    c.change(d);
    world.add_device(d);

    ASSERT_TRUE(ReachesState(world, DEVICE_STATE_ERROR));
    const VORL_DEVICE_STRUCT& slot = FirstSlot(world);
    EXPECT_LE(slot.tx_count, vorl_regs::kMaxTransmitters);
    EXPECT_LE(slot.rx_count, vorl_regs::kMaxReceivers);
    for (uint32_t i = 0; i < slot.tx_count; ++i) {
        EXPECT_LE(slot.tx[i].sequences.audio, vorl_regs::kMaxChannelsPerEntry);
    }
    for (uint32_t i = 0; i < slot.rx_count; ++i) {
        EXPECT_LE(slot.rx[i].sequences.audio, vorl_regs::kMaxChannelsPerEntry);
    }
    if (c.counts_zero) {
        EXPECT_EQ(slot.tx_count, 0u);
        EXPECT_EQ(slot.rx_count, 0u);
    }
}

using Kind = sim::SimFaultTarget::Kind;

// The cases fall into three groups: reads that fail at each stage, counts larger than the driver's
// tables, and names that are too long or too few. A failed section read or an excessive count
// clears both counts, whereas a failed entry read or a bad name need not.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusalTest,
    ::testing::Values(
        RefusalCase{"sectionTableRead",
                    [](auto& d) { d.faults = ReadFault(Kind::section, "section_table"); }, false},
        RefusalCase{"globalRead", [](auto& d) { d.faults = ReadFault(Kind::section, "global"); },
                    false},
        RefusalCase{"txSectionRead", [](auto& d) { d.faults = ReadFault(Kind::section, "tx"); },
                    true},
        RefusalCase{"rxSectionRead", [](auto& d) { d.faults = ReadFault(Kind::section, "rx"); },
                    true},
        RefusalCase{"txEntryRead", [](auto& d) { d.faults = ReadFault(Kind::entry, "tx", 0); },
                    false},
        RefusalCase{"rxEntryRead", [](auto& d) { d.faults = ReadFault(Kind::entry, "rx", 0); },
                    false},
        RefusalCase{"threeTransmitters",
                    [](auto& d) {
                        // Each entry has just one channel, so the number of entries is the only
                        // thing wrong; the receiver case below works the same way.
                        d.transmitters = {Channels(1), Channels(1), Channels(1)};
                    },
                    true},
        RefusalCase{
            "fiveReceivers",
            [](auto& d) {
                d.receivers = {Channels(1), Channels(1), Channels(1), Channels(1), Channels(1)};
            },
            true},
        RefusalCase{"transmitterOf65", [](auto& d) { d.transmitters = {Channels(65)}; }, true},
        RefusalCase{"receiverOf65", [](auto& d) { d.receivers = {Channels(65)}; }, true},
        RefusalCase{"nameOf32Characters",
                    [](auto& d) { d.transmitters = {Channels(2, std::string(32, 'n'))}; }, false},
        RefusalCase{"missingNames",
                    [](auto& d) {
                        d.transmitters = {Channels(4)};
                        // The channel counts stay at 4 while one name is dropped, so the entry
                        // announces a channel that its names area does not name.
                        d.transmitters[0].names.resize(3);
                    },
                    false}),
    [](const auto& info) { return info.param.name; });

struct HalfReadEntryCase {
    const char* name;
    sim::SimSection section;
    uint32_t unread_quadlet; // an entry quadlet read after the channel count
};

class HalfReadEntryTest : public ::testing::TestWithParam<HalfReadEntryCase> {};

// The count of 65 has already been read when the later quadlet fails. If it stayed in the slot,
// loops over the channels and the totals from GetConfigInfo would use a number larger than the
// table.
TEST_P(HalfReadEntryTest, ChannelCountOverTheTableIsNotKeptWhenALaterReadFails) {
    const HalfReadEntryCase& c = GetParam();
    DriverWorld world;
    sim::SimDeviceDescription d = Describe(1, 1);
    // This has to be a reference, or the assignment below would change a copy and leave the
    // description as it was.
    auto& entries = c.section == sim::SimSection::tx ? d.transmitters : d.receivers;
    entries = {Channels(65)};
    // With false the node is created but not plugged in, because the fault needs the entry's
    // address, which is known only once the registers exist.
    SimNode& node = world.add_device(d, false);
    const auto entry = node.device().registers().entry_range(c.section, 0);
    ASSERT_TRUE(entry.has_value());
    sim::SimFaultRule rule;
    rule.target.kind = Kind::byte_range;
    // The range covers a single quadlet: for an entry at byte 100, quadlet 3 would be bytes 112 to
    // 115. The rest of the entry, including the channel count, still reads normally.
    rule.target.offset_bytes = entry->offset + c.unread_quadlet * 4;
    rule.target.length_bytes = 4;
    rule.access = sim::kSimAccessRead;
    sim::SimDeviceFaults faults;
    faults.rules.push_back(rule);
    // The fault has to be in place before plug, so that the first population already meets it.
    node.device().set_faults(faults);
    node.plug();

    ASSERT_TRUE(ReachesState(world, DEVICE_STATE_ERROR));
    const VORL_DEVICE_STRUCT& slot = FirstSlot(world);
    for (uint32_t i = 0; i < slot.tx_count; ++i) {
        EXPECT_LE(slot.tx[i].sequences.audio, vorl_regs::kMaxChannelsPerEntry);
    }
    for (uint32_t i = 0; i < slot.rx_count; ++i) {
        EXPECT_LE(slot.rx[i].sequences.audio, vorl_regs::kMaxChannelsPerEntry);
    }
    ioctl::BUS_CONFIG config{};
    // The configuration report is a second way for the count to get out, so it is held to the same
    // limit as the slot.
    world.manager()->GetConfigInfo(&config);
    EXPECT_LE(config.input_channels, vorl_regs::kMaxChannelsPerEntry);
    EXPECT_LE(config.output_channels, vorl_regs::kMaxChannelsPerEntry);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HalfReadEntryTest,
    ::testing::Values(HalfReadEntryCase{"txMidi", sim::SimSection::tx, vorl_regs::kTxMidi},
                      HalfReadEntryCase{"txSpeed", sim::SimSection::tx, vorl_regs::kTxSpeed}),
    [](const auto& info) { return info.param.name; });

// The longest name accepted: with 32 characters the same device is refused, as the
// nameOf32Characters case shows.
TEST(PopulationTest, NameOf31CharactersIsKept) {
    DriverWorld world;
    sim::SimDeviceDescription d = Describe(1, 1);
    d.transmitters = {Channels(2, std::string(31, 'n'))};
    world.add_device(d);
    ASSERT_TRUE(world.settle());
    EXPECT_EQ(std::strlen(FirstSlot(world).tx[0].channel_names[1]), 31u);
}

// Names travel both ways. A device missing from the table adds its own nickname, while a device
// already listed takes the table's name over the one in its register.
TEST(PopulationTest, DeviceNicknameJoinsTheTableAndTheTableNamesTheDevice) {
    DriverWorld world;
    const uint64_t known = sim::make_guid(kDeviceVendorId, 2, 2);
    // Added before the device is plugged in, so its first population already finds the entry. The
    // lookup goes by GUID, so this one must equal the GUID of Describe(2, 2).
    world.manager()->AddToNicknameTable(known, "from table");
    world.add_device(Describe(1, 1));
    world.add_device(Describe(2, 2));
    ASSERT_TRUE(world.run_until([&] { return world.device_count() == 2; }));
    ASSERT_TRUE(world.settle());

    char name[64];
    ASSERT_TRUE(world.manager()->FindNickname(FirstSlot(world).guid64, name, sizeof(name)));
    EXPECT_STREQ(name, "device 1");
    EXPECT_STREQ(world.manager()->Slot(1).global.nickname, "from table");
}

TEST(PopulationTest, UnterminatedDeviceNicknameIsCutInsideItsField) {
    DriverWorld world;
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    // Another client fills the nickname register with 64 characters and no NUL; the table
    // entry is gone, so the next population takes the register's text.
    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) {
        char name[64];
        std::memset(name, 'q', sizeof(name));
        const uint32_t global = m.Slot(0).section_table[vorl_regs::kGlobalOffset] * 4;
        // A failure here leaves only the lambda, so the table entry would stay and no restart
        // would be requested.
        ASSERT_TRUE(m.Slot(0).unit->AsyncWrite(sizeof(name), name, vorl_regs::kDeviceSpaceHi,
                                               vorl_regs::kDeviceSpaceLo + global +
                                                   vorl_regs::kNicknameOffset));
        // Without this the restart would find the old entry and use its name, and the register's
        // text would never be tried.
        m.nickname_table.entries[0].guid64 = 0;
        m.RequestStreamingRestart(false);
    }));
    ASSERT_TRUE(world.settle());

    // The field holds 64 bytes, so 63 characters remain once the last byte is the terminator. The
    // copy in the table is cut at the same point.
    EXPECT_EQ(std::strlen(FirstSlot(world).global.nickname), 63u);
    EXPECT_EQ(std::strlen(world.manager()->NicknameTable().entries[0].nickname), 63u);
}

TEST(PopulationTest, DisabledDeviceIsReadAndClaimedButReportsDisabled) {
    DriverWorld world;
    const sim::SimDeviceDescription d = Describe(1, 1);
    // Listed before the device arrives, so that the first population already sees it as disabled.
    world.manager()->DisabledDevices().guid64[0] = d.guid;
    SimNode& node = world.add_device(d);

    ASSERT_TRUE(ReachesState(world, DEVICE_STATE_DISABLED));
    const VORL_DEVICE_STRUCT& slot = FirstSlot(world);
    const uint64_t ours = uint64_t{slot.notify_address.node} << 48 |
                          uint64_t{slot.notify_address.high} << 32 | slot.notify_address.low;
    // Being disabled changes the reported state but not the ownership: the device holds our
    // address, and the notification space behind it is kept.
    EXPECT_EQ(node.device().owner_address(), ours);
    EXPECT_NE(slot.notify_space, nullptr);
}

} // namespace
} // namespace olbin::driver_test
