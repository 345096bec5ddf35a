// Reads of every section of the register space, in the old and new firmware layouts, with the
// byte order the host software expects of numbers and texts.
#include "FakeSimDeviceHost.h"
#include "SimTestSupport.h"
#include "sim/device/SimDescriptionError.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace olbin::sim::test {
namespace {

// Builds simulated devices from descriptions and reads their register space back as the host
// would. A table at the start gives the offset and size of each section in quadlets, while
// read_quadlets and device.read take bytes, so table values are multiplied by 4 before use. Most
// tests follow that path from table to section to stream entry, and names_area reads the text at a
// given quadlet of an entry. The others check raw byte order, and that layouts which do not fit
// and reads outside the sections are refused.
std::string names_area(SimDevice& device, uint32_t entry_offset, uint32_t quadlet, uint32_t bytes) {
    return host_text(read_quadlets(device, entry_offset + quadlet * 4, bytes / 4));
}

TEST(SimRegisterRead, SectionTablePlacesSectionsBackToBackAfterIt) {
    FakeSimDeviceHost host;
    SimDevice device(baseline_description(), host);
    // The table is 10 quadlets long, so the first section starts at quadlet 10. Each pair is an
    // offset and a size, and each section starts where the one before ends: 10 + 95 = 105, then
    // 105 + 328 = 433. The last four entries are zero.
    const std::vector<uint32_t> table = read_quadlets(device, 0, 10);
    // global at quadlet 10 with 95 quadlets; tx frame of 2 + 1 x 326; rx frame of 2 + 2 x 326.
    EXPECT_EQ(table, (std::vector<uint32_t>{10, 95, 105, 328, 433, 654, 0, 0, 0, 0}));
}

TEST(SimRegisterRead, GlobalSectionHoldsTheDescribedValues) {
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    d.firmware_version = 0x81200010;
    d.device_flags = 0x5;
    d.sort_order = 7;
    // The order matters: a source's place in this list is its index in the clock setting and its
    // bit in the capabilities. "Internal" is number 12.
    d.source_names = {"AES 1",      "AES 2", "AES 3", "AES 4", "AES Any", "ADAT",    "TDIF",
                      "Word Clock", "ARX 1", "ARX 2", "ARX 3", "ARX 4",   "Internal"};
    SimDevice device(d, host);
    const uint32_t g = global_offset_bytes(device);
    const std::vector<uint32_t> global = read_quadlets(device, g, 95);

    EXPECT_EQ(uint64_t(global[0]) << 32 | global[1], kNoOwner);
    // The nickname fills quadlets 3 to 18, which is 64 bytes.
    EXPECT_EQ(host_text({global.begin() + 3, global.begin() + 19}), "Studio");
    EXPECT_EQ(global[kClockSettingField / 4], clock_setting_of(2, 12)); // 48 kHz, internal
    EXPECT_EQ(global[kStreamEnableField / 4], 0u);
    EXPECT_EQ(global[kLockStatusField / 4], 1u);
    EXPECT_EQ(global[kInputStatusField / 4], 0u);
    EXPECT_EQ(global[kMeasuredRateField / 4], 48000u);
    EXPECT_EQ(global[kFirmwareVersionField / 4], 0x81200010u);
    // The low half has a bit per rate index and the high half a bit per clock source. 0x16 sets
    // bits 1, 2 and 4, with 2 being 48 kHz; 0x1121 sets bits 0, 5, 8 and 12, which are AES 1,
    // ADAT, ARX 1 and Internal in the list above.
    EXPECT_EQ(global[kClockSyncCapsField / 4], 0x16u | (0x1121u << 16));
    // Names are separated by one backslash, and a double one ends the list.
    EXPECT_EQ(host_text({global.begin() + kClockSourceNamesField / 4,
                         global.begin() + kDeviceFlagsField / 4}),
              "AES 1\\AES 2\\AES 3\\AES 4\\AES Any\\ADAT\\TDIF\\Word Clock\\ARX 1\\ARX 2\\"
              "ARX 3\\ARX 4\\Internal\\\\");
    EXPECT_EQ(global[kDeviceFlagsField / 4], 0x5u);
    EXPECT_EQ(global[0x16C / 4], 2u); // bus_speed S400
    EXPECT_EQ(global[kSortOrderField / 4], 7u);
}

TEST(SimRegisterRead, TextTravelsWithEachGroupOfFourCharactersReversed) {
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    d.nickname = "ABCDEFG";
    SimDevice device(d, host);
    // Reads raw bytes, because host_text would undo the very swap under test. The name fills seven
    // of the eight bytes, so the zero that pads "EFG" comes first in its group.
    const SimReadResult wire = device.read(kBase + global_offset_bytes(device) + kNicknameField, 8);
    ASSERT_EQ(wire.response, SimResponse::complete);
    EXPECT_EQ(wire.data, (std::vector<uint8_t>{'D', 'C', 'B', 'A', 0, 'G', 'F', 'E'}));
}

TEST(SimRegisterRead, NumbersTravelMostSignificantByteFirst) {
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    // Four different bytes, so that a swap of any two would show.
    d.firmware_version = 0x01020304;
    SimDevice device(d, host);
    const SimReadResult wire =
        device.read(kBase + global_offset_bytes(device) + kFirmwareVersionField, 4);
    EXPECT_EQ(wire.data, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
}

struct LayoutCase {
    const char* name;
    uint32_t global_size;
    // In quadlets. The long name area starts at quadlet 70 and takes 256 quadlets, so an entry
    // needs 326 to have it; 325 is one short and leaves only the short area at quadlet 4.
    uint32_t entry_size;
    bool long_names;
};

class SimRegisterLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SimRegisterLayouts, EveryStreamSectionReadsBackAsDescribed) {
    const LayoutCase& c = GetParam();
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    d.global_size = c.global_size;
    d.entry_size = c.entry_size;
    SimDevice device(d, host);

    const std::vector<uint32_t> table = read_quadlets(device, 0, 6);
    ASSERT_EQ(table[1], c.global_size);
    EXPECT_EQ(table[2], table[0] + c.global_size);
    EXPECT_EQ(table[3], 2 + c.entry_size);
    EXPECT_EQ(table[4], table[2] + table[3]);
    EXPECT_EQ(table[5], 2 + 2 * c.entry_size);
    // The whole global section is readable, as the driver reads it (at most 380 bytes).
    EXPECT_EQ(read_quadlets(device, table[0] * 4, std::min(c.global_size, 95u)).size(),
              std::min(c.global_size, 95u));

    const uint32_t tx = table[2] * 4;
    EXPECT_EQ(read_quadlets(device, tx, 2), (std::vector<uint32_t>{1, c.entry_size}));
    // Two quadlets, the number of entries and the entry size, come before the first entry.
    const uint32_t tx0 = tx + 8;
    // channel_number, sequences.audio, sequences.midi, tx_speed
    EXPECT_EQ(read_quadlets(device, tx0, 4), (std::vector<uint32_t>{0xFFFFFFFF, 4, 1, 2}));
    EXPECT_EQ(names_area(device, tx0, 4, 256), "In 1\\In 2\\In 3\\In 4\\");
    if (c.long_names) {
        EXPECT_EQ(names_area(device, tx0, 70, 1024), "In 1\\In 2\\In 3\\In 4\\");
    } else if (c.entry_size >= 70 + 1) {
        // An entry too short for the long area still has readable quadlets past 70, and they hold
        // zeros. With 325 these are 255 quadlets; an entry of 70 ends before them, so neither
        // branch reads.
        EXPECT_EQ(names_area(device, tx0, 70, (c.entry_size - 70) * 4), "");
    }

    const uint32_t rx = table[4] * 4;
    EXPECT_EQ(read_quadlets(device, rx, 2), (std::vector<uint32_t>{2, c.entry_size}));
    // The second receiver, one whole entry after the first. A wrong entry size would land in the
    // middle of the first one.
    const uint32_t rx1 = rx + 8 + c.entry_size * 4;
    // channel_number, first_sequence, sequences.audio, sequences.midi
    EXPECT_EQ(read_quadlets(device, rx1, 4), (std::vector<uint32_t>{0xFFFFFFFF, 0, 6, 1}));
    EXPECT_EQ(names_area(device, rx1, 4, 256), "A\\B\\C\\D\\E\\F\\");
    // Nothing is mapped after the receiver section.
    EXPECT_EQ(device.read(kBase + rx + table[5] * 4, 4).response, SimResponse::address_error);
}

// The sizes sit on the edges of the layout: a global section of 25 quadlets ends after the
// firmware version, 26 adds only the clock capabilities, and entries of 70 end exactly where the
// long area would begin.
INSTANTIATE_TEST_SUITE_P(OldAndNewFirmware, SimRegisterLayouts,
                         ::testing::Values(LayoutCase{"old_global_short_entries", 25, 325, false},
                                           LayoutCase{"old_global_long_entries", 25, 326, true},
                                           LayoutCase{"caps_only_global", 26, 326, true},
                                           LayoutCase{"full_global_short_entries", 95, 325, false},
                                           LayoutCase{"full_global_long_entries", 95, 326, true},
                                           LayoutCase{"panel_sized_entries", 95, 70, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimRegisterRead, OldFirmwareGlobalSectionEndsAfterFirmwareVersion) {
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    d.global_size = 25;
    SimDevice device(d, host);
    const uint32_t g = global_offset_bytes(device);
    // 100 bytes reach firmware_version; the quadlet after it is already the transmitter frame.
    EXPECT_EQ(read_quadlets(device, g, 25)[24], d.firmware_version);
    EXPECT_EQ(read_quadlet(device, g + kClockSyncCapsField), 1u); // tx isoc_channels
}

TEST(SimRegisterRead, ShortAreaKeepsWholeNamesWhenTheLongAreaHoldsTheRest) {
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    std::vector<std::string> names;
    std::string full;
    for (int i = 0; i < 16; ++i) {
        names.push_back("Channel name " + std::to_string(100000 + i)); // 19 characters
        full += names.back() + "\\";
    }
    d.transmitters = {{{16, 16, 16}, 0, names}};
    SimDevice device(d, host);
    // Byte 8 of the table is its third quadlet, the transmitter section's offset in quadlets.
    const uint32_t tx0 = read_quadlet(device, 8) * 4 + 8;
    // 16 names of 19 characters and a separator make 320 characters, which the 1024-byte long area
    // holds in full.
    EXPECT_EQ(names_area(device, tx0, 70, 1024), full);
    // 12 names of 20 bytes fit the 255 characters of the short area; the 13th does not.
    EXPECT_EQ(names_area(device, tx0, 4, 256), full.substr(0, 12 * 20));
}

TEST(SimRegisterRead, NamesThatDoNotFitTheirAreaAreRefused) {
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    d.entry_size = 325; // short area only: 255 characters
    // 16 names of 15 characters and a separator make 256 characters, one more than fits. With no
    // long area to hold the rest, the names are refused rather than cut.
    d.transmitters = {{{16, 16, 16}, 0, std::vector<std::string>(16, std::string(15, 'x'))}};
    EXPECT_THROW(SimDevice(d, host), SimDescriptionError);
}

TEST(SimRegisterRead, GapsBetweenPlacedSectionsAreUnmapped) {
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    // With these offsets the sections cover quadlets 16 to 110, 200 to 527 and 1000 to 1653.
    d.global_offset = 16;
    d.tx_offset = 200;
    d.rx_offset = 1000;
    SimDevice device(d, host);
    EXPECT_EQ(read_quadlets(device, 0, 6), (std::vector<uint32_t>{16, 95, 200, 328, 1000, 654}));
    // Quadlet 10 is the first after the table, and nothing is placed there until quadlet 16.
    EXPECT_EQ(device.read(kBase + 10 * 4, 4).response, SimResponse::address_error);
    // A block that starts in a section and runs into a gap fails as a whole.
    EXPECT_EQ(device.read(kBase + (16 + 94) * 4, 8).response, SimResponse::address_error);
    EXPECT_EQ(read_quadlet(device, 200 * 4), 1u);
}

TEST(SimRegisterRead, OverlappingSectionsAreRefused) {
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    d.tx_offset = 50; // inside the global section at 10..104
    // The layout is checked when the device is built, so no read is needed to see the error.
    EXPECT_THROW(SimDevice(d, host), SimDescriptionError);
}

TEST(SimRegisterRead, MalformedDevicesAreDescribable) {
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    // 65 channels but only two names. Such mismatched counts are accepted and read back as
    // described, unlike names or sections that do not fit.
    const SimStreamEntry wide{{65, 65, 65}, 0, {std::string(32, 'N'), "second"}};
    d.transmitters = {wide, wide, wide};
    d.receivers = std::vector<SimStreamEntry>(5, SimStreamEntry{{2, 2, 2}, 0, {}});
    SimDevice device(d, host);
    const uint32_t tx = read_quadlet(device, 8) * 4;
    // Byte 16 is the table's fifth quadlet, the receiver section's offset.
    const uint32_t rx = read_quadlet(device, 16) * 4;
    EXPECT_EQ(read_quadlet(device, tx), 3u);
    EXPECT_EQ(read_quadlet(device, rx), 5u);
    // The second quadlet of an entry is its number of audio channels.
    EXPECT_EQ(read_quadlet(device, tx + 8 + 4), 65u);
    EXPECT_EQ(names_area(device, tx + 8, 70, 1024), std::string(32, 'N') + "\\second\\");
    EXPECT_EQ(names_area(device, rx + 8, 4, 256), ""); // missing names: zero bytes
}

TEST(SimRegisterRead, BadlyShapedReadsAreRefused) {
    FakeSimDeviceHost host;
    SimDevice device(baseline_description(), host);
    struct Case {
        uint64_t address;
        uint32_t length;
        SimResponse expected;
    };
    // Reads of a wrong shape give type_error, and well-shaped ones that leave the mapped space
    // give address_error. The last case runs from the table through the global section into the
    // transmitter section; it completes because the three touch, with no gap between them.
    const Case cases[] = {
        {kBase, 0, SimResponse::type_error},               // empty
        {kBase, 6, SimResponse::type_error},               // not whole quadlets
        {kBase + 2, 4, SimResponse::type_error},           // unaligned
        {kBase, 516, SimResponse::type_error},             // larger than one block
        {kBase - 4, 4, SimResponse::address_error},        // below the space
        {kBase + 0x100000 + 4188, 4, SimResponse::address_error}, // past the flash loader
        {kBase + 0x100000 + 4184, 8, SimResponse::address_error}, // half in the flash loader
        {kBase + 0x100000, 512, SimResponse::complete},           // the flash-loader block
        {kBase, 512, SimResponse::complete},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device.read(c.address, c.length).response, c.expected)
            << std::hex << c.address << " length " << std::dec << c.length;
    }
}

} // namespace
} // namespace olbin::sim::test
