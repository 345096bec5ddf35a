// Register writes: the registers the host may write (nickname, stream_enable, the stream
// entries' channel fields), and the refusals that leave every register as it was.
#include "FakeSimDeviceHost.h"
#include "SimTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace olbin::sim::test {
namespace {

// Host-order quadlets of a text field of `bytes`, as the host builds them before its swap.
std::vector<uint32_t> host_quadlets(const std::string& text, size_t bytes) {
    // Starts out as zeros, so text shorter than the field is padded with NULs.
    std::vector<uint32_t> quadlets(bytes / 4, 0);
    // The copy keeps the host's byte order, so on a little-endian host "Bass" becomes 0x73736142
    // and encode_be puts its letters on the wire in reverse. The min() stops long text from
    // running past the field.
    std::memcpy(quadlets.data(), text.data(), std::min(text.size(), bytes));
    return quadlets;
}

TEST(SimWrite, NicknameWrittenAsSixteenQuadletsReadsBack) {
    FakeSimDeviceHost host;
    SimDevice device(baseline_description(), host);
    const uint32_t nickname = global_offset_bytes(device) + kNicknameField;
    // 63 characters and a terminating NUL fill the 64-byte field exactly.
    const std::string name(63, 'n');
    ASSERT_EQ(write_quadlets(device, nickname, host_quadlets(name, 64)), SimResponse::complete);
    EXPECT_EQ(host_text(read_quadlets(device, nickname, 16)), name);
    EXPECT_EQ(device.nickname(), name);

    // The control panel writes the whole field; a single quadlet changes only its four bytes.
    ASSERT_EQ(write_quadlets(device, nickname, host_quadlets("Bass", 4)), SimResponse::complete);
    // "Bass" fills its quadlet without a NUL, so the 59 characters left from the old name still
    // follow it.
    EXPECT_EQ(device.nickname(), "Bass" + std::string(59, 'n'));
}

TEST(SimWrite, StreamEnableTakesZeroOrOne) {
    FakeSimDeviceHost host;
    SimDevice device(baseline_description(), host);
    const uint32_t enable = global_offset_bytes(device) + kStreamEnableField;
    EXPECT_EQ(write_quadlets(device, enable, {1}), SimResponse::complete);
    EXPECT_TRUE(device.stream_enabled());
    // The register holds 1 at this point, so a refused write that stored 2 or cleared the register
    // would show in the read below.
    EXPECT_EQ(write_quadlets(device, enable, {2}), SimResponse::data_error);
    EXPECT_EQ(read_quadlet(device, enable), 1u);
    EXPECT_EQ(write_quadlets(device, enable, {0}), SimResponse::complete);
    EXPECT_FALSE(device.stream_enabled());
}

TEST(SimWrite, HostSetsTheChannelsAndSpeedOfEveryEntry) {
    FakeSimDeviceHost host;
    SimDevice device(baseline_description(), host);
    // The section table gives offsets in quadlets, hence the factor of 4. The further 8 bytes skip
    // the two quadlets ahead of the first entry.
    const uint32_t tx0 = read_quadlet(device, 8) * 4 + 8;
    // The second receiver's entry lies one entry length, 326 quadlets, after the first.
    const uint32_t rx1 = read_quadlet(device, 16) * 4 + 8 + 326 * 4;
    EXPECT_EQ(write_quadlets(device, tx0, {5}), SimResponse::complete);
    EXPECT_EQ(write_quadlets(device, tx0 + 12, {1}), SimResponse::complete); // tx_speed
    EXPECT_EQ(write_quadlets(device, rx1, {9, 0}),
              SimResponse::complete); // channel, first_sequence
    EXPECT_EQ(device.tx_channel(0), 5u);
    EXPECT_EQ(read_quadlet(device, tx0 + 12), 1u);
    EXPECT_EQ(device.rx_channel(1), 9u);
    // The first receiver was not written, so it still reads all ones; a write that hit the wrong
    // entry would show here.
    EXPECT_EQ(device.rx_channel(0), 0xFFFFFFFFu);
    // Released again: all ones.
    EXPECT_EQ(write_quadlets(device, tx0, {0xFFFFFFFF}), SimResponse::complete);
    EXPECT_EQ(device.tx_channel(0), 0xFFFFFFFFu);
}

TEST(SimWrite, RefusedWritesChangeNothing) {
    FakeSimDeviceHost host;
    SimDevice device(baseline_description(), host);
    const uint32_t g = global_offset_bytes(device);
    const uint32_t tx0 = read_quadlet(device, 8) * 4 + 8;
    struct Case {
        const char* name;
        uint64_t address;
        std::vector<uint8_t> bytes;
        SimResponse expected;
    };
    // Forbidden registers and malformed blocks give type_error, a bad value in a writable register
    // gives data_error. The bad-tail row starts at the last nickname quadlet, goes on with a valid
    // clock setting and ends with 7 in stream_enable, so the device must check the whole block
    // before storing any of it. The oversized row is 516 bytes, one quadlet more than 512.
    const std::vector<Case> cases = {
        {"section_table", kBase, encode_be({99}), SimResponse::type_error},
        {"lock_status", kBase + g + kLockStatusField, encode_be({0}), SimResponse::type_error},
        {"firmware_version", kBase + g + kFirmwareVersionField, encode_be({1}),
         SimResponse::type_error},
        {"entry_audio_count", kBase + tx0 + 4, encode_be({64}), SimResponse::type_error},
        {"entry_names", kBase + tx0 + 16, encode_be({0x41414141}), SimResponse::type_error},
        // A block that is writable at its start but not at its end is refused whole.
        {"stream_enable_then_lock_status", kBase + g + kStreamEnableField, encode_be({1, 1}),
         SimResponse::type_error},
        {"nickname_then_clock_setting_bad_tail", kBase + g + kClockSettingField - 4,
         encode_be({0x41414141, clock_setting_of(1, 12), 7}), SimResponse::data_error},
        {"unmapped", kBase + 0x80000, encode_be({1}), SimResponse::address_error},
        {"unaligned", kBase + g + kStreamEnableField + 1, encode_be({1}), SimResponse::type_error},
        {"partial_quadlet", kBase + g + kStreamEnableField, {0, 0}, SimResponse::type_error},
        {"empty", kBase + g + kStreamEnableField, {}, SimResponse::type_error},
        {"over_one_block", kBase + g + kNicknameField, std::vector<uint8_t>(516, 0),
         SimResponse::type_error},
    };
    // The length is the sum of 10 quadlets for the section table, 95 for the global section (up to
    // 0x17C bytes) and 328 for the transmitter section, which is 2 plus one 326-quadlet entry.
    const std::vector<uint32_t> before = read_quadlets(device, 0, 10 + 95 + 328);
    for (const Case& c : cases) {
        EXPECT_EQ(device.write(c.address, c.bytes), c.expected) << c.name;
    }
    // Compared once after all the rows, so a mismatch does not tell which row caused it.
    EXPECT_EQ(read_quadlets(device, 0, 10 + 95 + 328), before);
    // Due work runs first, so that a notification set off by a refused write would have reached
    // sent before the check.
    host.run_due();
    EXPECT_TRUE(host.sent.empty());
}

TEST(SimWrite, BlockWriteAcrossNicknameAndClockSettingAppliesBoth) {
    FakeSimDeviceHost host;
    SimDevice device(baseline_description(), host);
    const uint32_t g = global_offset_bytes(device);
    // The nickname starts at 0x0C and is 64 bytes long, so the quadlet appended next lands on the
    // clock setting at 0x4C.
    std::vector<uint32_t> block = host_quadlets("Drums", 64);
    // Rate 1 and source 12 are both in the baseline masks, so the device can accept the value, 1
    // << 8 | 12 = 0x10C.
    block.push_back(clock_setting_of(1, 12));
    ASSERT_EQ(write_quadlets(device, g + kNicknameField, block), SimResponse::complete);
    EXPECT_EQ(device.nickname(), "Drums");
    EXPECT_EQ(device.clock_setting(), clock_setting_of(1, 12));
}

} // namespace
} // namespace olbin::sim::test
