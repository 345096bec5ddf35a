// The simulated devices against the real driver: with the default configuration's two devices
// (the clock master's sample clock off by a ppm offset, the other device on source 8), the
// driver locks its timing reference, every send stream carries 6000 data and 2000 empty
// packets a second, the devices' receivers take every data packet without a fault, the bus
// error counters stay 0, and a capture of the run holds valid CIP headers with DBC continuity.
// An injected DBC gap on the master's stream counts exactly one receive error.
#include "DriverStreamingWorld.h"
#include "tests/sim/bus/PcapngReader.h"
#include "sim/device/SimCipHeader.h"
#include "sim/device/SimQuadletCodec.h"
#include "sim/bus/SimStreamReport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <unistd.h>

namespace olbin::sim::test {
namespace {

// Parses the configuration file anew on each call, so a test can change the flags or rate mask of
// its own copy. If the file cannot be opened, the EXPECT records it and the JSON parser then
// throws on the empty input, which ends the test.
std::vector<SimDeviceDescription> default_devices() {
    std::ifstream file(OLBIN_SIM_CONFIG_DIR "/default.json");
    EXPECT_TRUE(file.good());
    return SimDeviceDescription::list_from_json(nlohmann::json::parse(file));
}

// What the bus and the driver counted at one moment.
struct Snapshot {
    // Keyed by channel number and holding only channels that have carried traffic. The counts are
    // running totals, so tests subtract one snapshot from a later one.
    std::map<uint32_t, SimChannelRun> channels;
    // Flat list over all devices: the receivers of device 0 first, then those of device 1. Code
    // that indexes it must walk devices and receivers in that same order.
    std::vector<uint64_t> receiver_data;
    std::vector<uint64_t> receiver_faults;
    uint32_t tx_errors = 0;
    uint32_t rx_errors = 0;
    uint32_t sequence_errors = 0;
    double now_s = 0;
};

// Reads everything without letting the simulation run in between, so bus counts, receiver counts
// and time belong to the same simulated moment and can be compared exactly.
Snapshot snapshot(DriverStreamingWorld& world, size_t devices) {
    Snapshot s;
    for (uint32_t c = 0; c < firewire::kIsochChannelCount; ++c) {
        if (world.streaming().monitor().channel(c).seen) {
            // A copy, because the monitor goes on counting once the world runs again.
            s.channels[c] = world.streaming().monitor().channel(c);
        }
    }
    for (size_t d = 0; d < devices; ++d) {
        for (size_t e = 0; e < world.streams(d).receiver_count(); ++e) {
            s.receiver_data.push_back(world.streams(d).receiver(e).counters().data_packets);
            s.receiver_faults.push_back(world.streams(d).receiver(e).counters().faults);
        }
    }
    s.tx_errors = world.manager().tx_errors;
    s.rx_errors = world.manager().rx_errors;
    s.sequence_errors = world.manager().sequence_errors;
    s.now_s = double(world.machine().now().count()) * 1e-9;
    return s;
}

struct RunCase {
    const char* name;
    uint32_t clock;
    double master_ppm;
    bool dual_wire;
};

// gtest finds this overload by argument-dependent lookup and prints the case's name in messages
// instead of its raw bytes.
void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.name;
}

class DriverStreaming : public testing::TestWithParam<RunCase> {
protected:
    // The default devices, all rates supported; the master (the first) with `ppm` and jitter.
    void boot(const RunCase& c) {
        std::vector<SimDeviceDescription> devices = default_devices();
        for (SimDeviceDescription& d : devices) {
            d.rate_mask = 0x7F;
            if (c.dual_wire) {
                d.device_flags |= pelm::vorl::DEVICE_FLAG_DUAL_WIRE;
            }
        }
        SimStreamOptions master;
        master.clock = {c.master_ppm, 50, 3};
        world_.add_device(devices[0], master);
        world_.add_device(devices[1]);
        ASSERT_TRUE(world_.settle());
        // The world comes up at 48 kHz, so only other rates need a switch. That switch is made on
        // a settled world and needs a second settle; the check of current_clock below covers both
        // paths.
        if (c.clock != pelm::vorl::CLOCK_48000) {
            world_.set_rate(c.clock);
            ASSERT_TRUE(world_.settle());
        }
        ASSERT_EQ(world_.manager().current_clock, c.clock);
        // Lock of the reference and of the follower.
        world_.run_for(1s);
    }

    DriverStreamingWorld world_;
};

TEST_P(DriverStreaming, StreamsRunCleanWithTheReferenceLocked) {
    const RunCase& c = GetParam();
    boot(c);
    // Taken after boot()'s extra second, so packets from start-up and locking do not distort the
    // rates measured below.
    const Snapshot before = snapshot(world_, 2);
    world_.run_for(60s);
    const Snapshot after = snapshot(world_, 2);
    const double seconds = after.now_s - before.now_s;

    EXPECT_EQ(world_.manager().timing.reference_locked, 1);
    // The driver's error counters are compared with 0 and not with `before`, so errors they still
    // hold from booting or the rate change fail the test too.
    EXPECT_EQ(after.tx_errors, 0u);
    EXPECT_EQ(after.rx_errors, 0u);
    EXPECT_EQ(after.sequence_errors, 0u);
    EXPECT_TRUE(world_.streams(1).host_stream_present());
    EXPECT_TRUE(world_.device(1).locked()) << "the follower locked to the host's stream";

    size_t send_streams = 0;
    size_t receive_streams = 0;
    for (const auto& [channel, run] : after.channels) {
        ASSERT_TRUE(before.channels.contains(channel)) << "channel " << channel;
        const SimChannelRun& start = before.channels.at(channel);
        // With the run count unchanged, the differences below come from one uninterrupted stream.
        ASSERT_EQ(run.runs, start.runs) << "channel " << channel << " restarted";
        const double data = double(run.data_packets - start.data_packets) / seconds;
        const double empty = double(run.empty_packets - start.empty_packets) / seconds;
        // The low six bits of a node ID are the node's number on its bus, which is what a CIP
        // header carries as source ID. A match means the host sends this channel.
        if (run.sid == (world_.host_node_id() & 0x3F)) {
            ++send_streams;
            // Data and empty packets together fill the bus's 8000 cycles a second. At 48 kHz, 6000
            // packets of 8 frames give the 48000 frames.
            EXPECT_NEAR(data, 6000, 1) << "send channel " << channel;
            EXPECT_NEAR(empty, 2000, 1) << "send channel " << channel;
        } else {
            // The tolerance is tight enough to tell the master's rate from the nominal one: at
            // +100 ppm 6000.6 is expected, and a stream at exactly 6000 misses by 0.6, more than
            // the 0.5 allowed.
            ++receive_streams;
            // The follower runs at the host's rate, which the host takes from the master.
            EXPECT_NEAR(data, 6000 * (1 + c.master_ppm * 1e-6), 0.5) << "receive " << channel;
        }
    }
    EXPECT_EQ(send_streams, 3u) << "A: one receiver, D: two";
    EXPECT_EQ(receive_streams, 3u);

    // Each receiver took every data packet of its channel, without a fault.
    size_t r = 0;
    // `r` runs on across devices, matching the order in which snapshot() filled the lists.
    for (size_t d = 0; d < 2; ++d) {
        for (size_t e = 0; e < world_.streams(d).receiver_count(); ++e, ++r) {
            const uint32_t channel = world_.streams(d).receiver_channel(e);
            ASSERT_TRUE(after.channels.contains(channel));
            EXPECT_EQ(after.receiver_data[r] - before.receiver_data[r],
                      after.channels.at(channel).data_packets -
                          before.channels.at(channel).data_packets)
                << "device " << d << " receiver " << e;
            // Compared with `before`, so a fault while the receiver was still locking is
            // tolerated, but none during the minute measured.
            EXPECT_EQ(after.receiver_faults[r], before.receiver_faults[r]);
        }
    }
}

const RunCase kRuns[] = {
    {"48k_master_fast", pelm::vorl::CLOCK_48000, 100, false},
    {"48k_master_slow", pelm::vorl::CLOCK_48000, -100, false},
    {"192k_master_fast", pelm::vorl::CLOCK_192000, 100, false},
    {"192k_dual_wire_master_slow", pelm::vorl::CLOCK_192000, -100, true},
};

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Runs, DriverStreaming, testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

class DriverStreamingFaults : public testing::Test {
protected:
    DriverStreamingWorld world_;
};

TEST_F(DriverStreamingFaults, ADbcGapOnTheMastersStreamIsOneReceiveErrorThenCleanStreaming) {
    constexpr uint64_t kGapAtUs = 10'000'000;
    std::vector<SimDeviceDescription> devices = default_devices();
    SimStreamOptions master;
    master.clock = {100, 50, 3};
    // The fault list is indexed by transmitter; entry 0 must exist before it is filled and belongs
    // to the transmitter whose gap counter is read below.
    master.transmit_faults.resize(1);
    master.transmit_faults[0].dbc_gaps = {{kGapAtUs, 8}};
    world_.add_device(devices[0], master);
    world_.add_device(devices[1]);
    ASSERT_TRUE(world_.settle());
    world_.run_for(1s);
    ASSERT_LT(world_.machine().now(), std::chrono::microseconds(kGapAtUs) - 1s)
        << "the gap must come while streaming runs";
    EXPECT_EQ(world_.manager().rx_errors, 0u);

    // Runs to one second past the gap: if 3 s have passed, 10 - 3 + 1 = 8 s are run, ending at 11
    // s.
    world_.run_for(std::chrono::microseconds(kGapAtUs) - world_.machine().now() + 1s);
    // Proves that the gap was really sent, so the error count below is judged against an actual
    // event.
    EXPECT_EQ(world_.streams(0).transmitter(0).counters().dbc_gaps, 1u);
    EXPECT_EQ(world_.manager().rx_errors, 1u);

    // The second baseline lies after the gap. A receiver that failed to take up the new DBC would
    // go on raising errors in the ten seconds that follow.
    const Snapshot before = snapshot(world_, 2);
    world_.run_for(10s);
    const Snapshot after = snapshot(world_, 2);
    EXPECT_EQ(after.rx_errors, 1u) << "exactly one";
    EXPECT_EQ(after.tx_errors, 0u);
    EXPECT_EQ(after.sequence_errors, 0u);
    EXPECT_EQ(world_.manager().timing.reference_locked, 1);
    for (const auto& [channel, run] : after.channels) {
        const SimChannelRun& start = before.channels.at(channel);
        ASSERT_EQ(run.runs, start.runs) << "no restart";
        if (run.sid == (world_.host_node_id() & 0x3F)) {
            EXPECT_NEAR(double(run.data_packets - start.data_packets) / 10, 6000, 1)
                << "send channel " << channel;
        }
    }
    for (size_t r = 0; r < after.receiver_faults.size(); ++r) {
        EXPECT_EQ(after.receiver_faults[r], before.receiver_faults[r]) << "receiver " << r;
    }
}

TEST_F(DriverStreamingFaults, ACaptureOfTheRunHoldsValidCipHeadersWithDbcContinuity) {
    // The process ID keeps test processes running side by side from writing to the same file.
    const std::string path = std::filesystem::temp_directory_path() /
                             ("olbin_streaming_" + std::to_string(::getpid()) + ".pcapng");
    std::vector<SimDeviceDescription> devices = default_devices();
    world_.add_device(devices[0]);
    world_.add_device(devices[1]);
    ASSERT_TRUE(world_.settle());
    world_.run_for(1s);
    world_.streaming().start_capture(path);
    world_.run_for(2s);
    // The capture is stopped before the file is read back; the capture object stays available for
    // its error text and packet count.
    world_.streaming().stop_capture();
    const SimIsochCapture& capture = *world_.streaming().capture();
    ASSERT_TRUE(capture.error().empty()) << capture.error();

    const std::vector<Block> blocks = read_blocks(path);
    // Removed once the blocks are in memory, so a failed check below leaves no file behind.
    std::filesystem::remove(path);
    // The two extra blocks are the pcapng section header and interface description; packets start
    // at index 2.
    ASSERT_EQ(blocks.size(), 2 + capture.packets_written());
    ASSERT_GT(capture.packets_written(), 6 * 8000u * 2 - 10) << "six streams for two seconds";
    struct ChannelState {
        uint8_t dbs = 0;
        uint8_t sid = 0;
        // The DBC the channel's next packet must carry.
        uint8_t next_dbc = 0;
        uint64_t packets = 0;
        uint64_t data = 0;
    };
    std::map<uint32_t, ChannelState> channels;
    for (size_t i = 2; i < blocks.size(); ++i) {
        const std::vector<uint8_t>& body = blocks[i].body;
        ASSERT_EQ(blocks[i].type, 6u);
        // In an enhanced packet block (type 6) the captured length is at byte 12 of the body and
        // the packet data starts at byte 20.
        const uint32_t length = le32(body, 12);
        const uint8_t* data = &body[20];
        const uint32_t header = load_be32(data + 4);
        ASSERT_EQ(firewire::isoch_header_tcode(header), 0xAu);
        ASSERT_EQ(firewire::isoch_header_tag(header), 1u);
        // The record has 4 bytes before the isochronous header and 4 bytes of header, neither
        // counted in the header's own length field. The 8-byte CIP header follows, hence the
        // minimum of 16 below.
        ASSERT_EQ(firewire::isoch_header_length(header) + 8, length);
        ASSERT_GE(length, 16u) << "a CIP header in every packet";
        const cip::Header h = cip::read_header(data + 8);
        ASSERT_TRUE(h.markers_valid) << "packet " << i;
        ASSERT_EQ(h.fmt, cip::kFmtAm824);
        ASSERT_EQ(h.fdf, 2) << "48 kHz";
        ASSERT_EQ(h.fraction_bits, 0);
        ChannelState& c = channels[firewire::isoch_header_channel(header)];
        // DBS counts quadlets per data block. With a DBS of 10, a record of 336 bytes holds (336 -
        // 16) / 40 = 8 blocks; an empty packet of 16 bytes holds 0.
        const uint32_t blocks_here = (length - 16) / (h.dbs * 4u);
        ASSERT_EQ((length - 16) % (h.dbs * 4u), 0u) << "whole data blocks";
        // The capture starts in mid-stream, so a channel's first packet may have any DBC and only
        // sets the starting point.
        if (c.packets > 0) {
            ASSERT_EQ(h.dbs, c.dbs);
            ASSERT_EQ(h.sid, c.sid);
            ASSERT_EQ(h.dbc, c.next_dbc) << "DBC continuity, packet " << i;
        }
        if (blocks_here == 0) {
            ASSERT_EQ(h.syt, cip::kNoSyt);
        } else {
            ASSERT_EQ(blocks_here, 8u) << "one SYT interval";
            ASSERT_NE(h.syt, cip::kNoSyt);
            ASSERT_TRUE(cip::syt_offset_valid(h.syt));
            ++c.data;
        }
        c.dbs = h.dbs;
        c.sid = h.sid;
        // DBC numbers a packet's first block modulo 256: 248 plus 8 blocks gives 0, which the cast
        // takes care of. An empty packet adds nothing, so the next packet repeats its DBC.
        c.next_dbc = uint8_t(h.dbc + blocks_here);
        ++c.packets;
    }
    EXPECT_EQ(channels.size(), 6u);
    for (const auto& [channel, c] : channels) {
        // Halved for the two seconds captured; the tolerance of 2 a second allows for about four
        // packets at the capture's edges.
        EXPECT_NEAR(double(c.data) / 2, 6000, 2) << "channel " << channel;
    }
}

} // namespace
} // namespace olbin::sim::test
