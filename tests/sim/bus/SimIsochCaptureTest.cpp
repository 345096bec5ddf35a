// The bus capture read back as a pcapng file: its block structure, the interface's link type
// and time resolution, and each packet's cycle time, header quadlet and payload.
#include "sim/bus/SimIsochCapture.h"

#include "PcapngReader.h"
#include "tests/sim/device/StreamTestSupport.h"
#include "sim/bus/SimCaptureError.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace olbin::sim::test {
namespace {

class IsochCaptureTest : public StreamBusTest {
protected:
    // The tests of this fixture share this name within a process; the process id separates
    // processes that run at once.
    std::string path_ = std::filesystem::temp_directory_path() /
                        ("olbin_capture_" + std::to_string(::getpid()) + ".pcapng");
    // Removing a path that does not exist is no error, so this also suits the tests that write
    // elsewhere.
    void TearDown() override { std::filesystem::remove(path_); }
};

TEST_F(IsochCaptureTest, WritesASectionAnInterfaceAndOnePacketBlockPerPacket) {
    const SimStreamFormat format = SimStreamFormat::of(pelm::vorl::CLOCK_48000, 2, 1, false);
    HostStream host(format, 4096);
    RecordingListener recorder;
    {
        SimIsochCapture capture(path_);
        // The tap goes on before the talker and comes off before it, with cycles run only in
        // between, so the capture sees the same 20 packets as the recorder.
        bus_.add_tap(capture);
        bus_.add_talker(11, host);
        bus_.add_listener(11, recorder);
        run_cycles(20);
        bus_.remove_tap(capture);
        bus_.remove_talker(11, host);
        bus_.remove_listener(11, recorder);
        EXPECT_EQ(capture.packets_written(), 20u);
        EXPECT_TRUE(capture.error().empty());
    }

    // The capture has gone out of scope by now, so its buffered output is in the file before the
    // reader opens it.
    const std::vector<Block> blocks = read_blocks(path_);
    ASSERT_EQ(blocks.size(), 2u + 20u);

    const Block& section = blocks[0];
    EXPECT_EQ(section.type, 0x0A0D0D0Au);
    EXPECT_EQ(le32(section.body, 0), 0x1A2B3C4Du) << "byte-order magic";
    EXPECT_EQ(le16(section.body, 4), 1) << "major version";
    EXPECT_EQ(le16(section.body, 6), 0) << "minor version";
    EXPECT_EQ(le32(section.body, 8), 0xFFFFFFFFu) << "section length not given";
    EXPECT_EQ(le32(section.body, 12), 0xFFFFFFFFu);

    const Block& interface = blocks[1];
    EXPECT_EQ(interface.type, 1u);
    EXPECT_EQ(le16(interface.body, 0), 147) << "LINKTYPE_USER0";
    // Each captured packet is preceded by 8 bytes, the cycle time and the header quadlet, so the
    // limit must leave room for them on top of the payload.
    EXPECT_GE(le32(interface.body, 4), 8u + 4096u) << "snap length holds any packet";
    // The options follow 8 fixed bytes: link type, a reserved field and the snap length.
    const auto options = options_of(interface.body, 8);
    ASSERT_TRUE(options.contains(9));
    EXPECT_EQ(options.at(9), std::string(1, '\x06')) << "time stamps in microseconds";

    for (size_t i = 0; i < 20; ++i) {
        const Block& epb = blocks[2 + i];
        const Packet& expected = recorder.packets[i];
        ASSERT_EQ(epb.type, 6u);
        EXPECT_EQ(le32(epb.body, 0), 0u) << "interface 0";
        // The time stamp is stored as two words, the high one first, though each word is
        // little-endian. A high word of 1 and a low word of 0 mean 4294967296 microseconds.
        const uint64_t micros = uint64_t(le32(epb.body, 4)) << 32 | le32(epb.body, 8);
        EXPECT_EQ(micros, bus_.cycle_timer().cycle_start_ns(expected.cycle) / 1000);
        const uint32_t captured = le32(epb.body, 12);
        ASSERT_EQ(captured, 8 + expected.payload.size());
        EXPECT_EQ(le32(epb.body, 16), captured) << "nothing cut";
        // The packet data starts after five 32-bit fields: interface, the two time stamp words,
        // captured length and original length.
        const std::vector<uint8_t> data(epb.body.begin() + 20, epb.body.begin() + 20 + captured);
        // The block's own fields are little-endian, but the captured quadlets keep the big-endian
        // order of the bus.
        EXPECT_EQ(load_be32(&data[0]), expected.cycle_time);
        EXPECT_EQ(load_be32(&data[4]), expected.header);
        EXPECT_EQ(std::vector<uint8_t>(data.begin() + 8, data.end()), expected.payload);
        EXPECT_EQ(epb.body.size(), 20 + ((captured + 3) & ~3u)) << "padded to a quadlet";
    }

    // One packet spelled out: a data packet of two channels and a MIDI port at 48 kHz.
    size_t n = 2;
    // A captured length of 16 is the 8-byte prefix plus a bare 8-byte CIP header, a packet without
    // audio. If no data packet existed, at() would throw at the end of the blocks instead of
    // reading past them.
    while (le32(blocks.at(n).body, 12) == 8 + 8) {
        ++n;
    }
    const Block& first_data = blocks[n];
    // Offset 24 is the 20 bytes of fixed fields plus the 4 of the cycle time; the payload follows
    // the header quadlet at 28.
    const uint32_t header = load_be32(&first_data.body[24]);
    // The payload is an 8-byte CIP header and 8 frames of 3 quadlets, two audio channels and one
    // for MIDI: 8 + 96 = 104 bytes.
    EXPECT_EQ(header, firewire::isoch_header(8 + 8 * 3 * 4, 1, 11, 0));
    EXPECT_EQ(header >> 4 & 0xF, 0xAu) << "tcode";
    EXPECT_EQ(first_data.body[28] & 0xC0, 0x00) << "CIP quadlet 0 first";
    EXPECT_EQ(first_data.body[28 + 4], 0x90) << "end-of-header bits and FMT AM824";
}

TEST_F(IsochCaptureTest, AFileThatCannotBeCreatedIsAnErrorNamingIt) {
    const std::string path = "/nonexistent-directory/olbin.pcapng";
    try {
        SimIsochCapture capture(path);
        FAIL() << "no error";
    } catch (const SimCaptureError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
}

TEST_F(IsochCaptureTest, AFullDiskEndsTheCaptureWithAReason) {
    // Writes to this Linux device fail as if the disk were full; other systems may lack it.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const SimStreamFormat format = SimStreamFormat::of(pelm::vorl::CLOCK_48000, 2, 1, false);
    HostStream host(format, 4096);
    // The two header blocks sit in the file's buffer; the packets fill it until a write fails.
    SimIsochCapture capture("/dev/full");
    bus_.add_tap(capture);
    bus_.add_talker(11, host);
    // Even an empty packet takes 48 bytes in the file (12 of framing, 20 of fields, 16 of data),
    // so 2000 cycles offer at least 96000 bytes, enough to get beyond the buffer.
    run_cycles(2000);
    bus_.remove_tap(capture);
    bus_.remove_talker(11, host);
    EXPECT_NE(capture.error().find("/dev/full"), std::string::npos) << capture.error();
    // The failure stops the count instead of throwing into the bus run, so the reason has to be
    // read from error() afterwards.
    EXPECT_LT(capture.packets_written(), 2000u);
}

} // namespace
} // namespace olbin::sim::test
