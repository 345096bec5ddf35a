// Streaming through olbin-simhost's own path (its options, the simulated computer with an
// isochronous bus per controller, the report), in virtual time: the default devices, the clock
// master's sample clock off by +-100 ppm, stream 60 s at 48 and at 192 kHz with the reference
// locked, no bus error, 6000 data and 2000 empty packets a second on every send stream and every
// data packet counted by the device receiver it was sent to; a --capture holds valid CIP headers
// with DBC continuity; the DBC gap of configs/dbc-gap.json is exactly one receive error.
#include "sim/computer/SimComputer.h"
#include "sim/computer/SimComputerConfig.h"
#include "sim/computer/SimReport.h"
#include "sim/device/SimCipHeader.h"
#include "sim/device/SimQuadletCodec.h"
#include "sim/host/SimHostOptions.h"
#include "sim/host/SimHostRun.h"
#include "tests/sim/bus/PcapngReader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace olbin::sim {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr uint32_t kClock48k = 2;
constexpr uint32_t kClock192k = 6;

// Temporary files of this process: other builds may run these tests at the same time.
std::string temp_file(const std::string& name) {
    return testing::TempDir() + "simhost-" + std::to_string(::getpid()) + "-" + name;
}

std::string config_path(const std::string& name) {
    return std::string(OLBIN_SIM_CONFIG_DIR) + "/" + name;
}

// The default configuration with every rate up to 192 kHz, the clock master (the first device)
// drifting by `ppm` with some jitter. Written to a file of its own, as olbin-simhost reads it.
std::string drifting_config(double ppm) {
    std::ifstream file(config_path("default.json"));
    nlohmann::json config = nlohmann::json::parse(file);
    for (nlohmann::json& device : config.at("devices")) {
        device["clock"]["rates"] = {1, 2, 4, 6};
    }
    config["devices"][0]["streaming"] = {{"clock", {{"ppm_offset", ppm}, {"jitter_ns", 50}}}};
    const std::string path = temp_file("drift" + std::to_string(int(ppm)) + ".json");
    std::ofstream(path) << config.dump(2);
    return path;
}

SimHostOptions options_of(const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    return parse_simhost_options(views);
}

// The computer olbin-simhost would build for `options`, in virtual time.
std::unique_ptr<SimComputer> computer_for(const SimHostOptions& options) {
    SimComputerOptions computer;
    computer.capture_path = options.capture_path;
    return std::make_unique<SimComputer>(SimComputerConfig::from_file(options.config_path),
                                         computer);
}

json report_of(SimComputer& computer) {
    return SimReport::standard().build(computer);
}

// The report's streams by channel (one controller).
std::map<uint32_t, json> streams_of(const json& report) {
    std::map<uint32_t, json> out;
    for (const json& stream : report.at("streams")) {
        EXPECT_EQ(stream.at("controller"), 0u);
        out[stream.at("channel").get<uint32_t>()] = stream;
    }
    return out;
}

// Every receiver of every device in the report, with its channel.
std::vector<json> receivers_of(const json& report) {
    std::vector<json> out;
    for (const json& device : report.at("bus").at("devices")) {
        for (const json& receiver : device.at("streaming").at("receivers")) {
            out.push_back(receiver);
        }
    }
    return out;
}

void expect_clean_bus(const json& report) {
    const json& bus = report.at("bus");
    EXPECT_EQ(bus.at("reference_locked"), true);
    EXPECT_EQ(bus.at("errors"), (json{{"tx", 0}, {"rx", 0}, {"sequence", 0}}));
}

// Per second between two reports of one computer: every send stream carries 6000 data and 2000
// empty packets, every receive stream 6000 data packets at the master's drift, each without
// restarting; each device receiver counted every data packet of its channel, without a fault.
void expect_streaming_between(const json& before, const json& after, double master_ppm) {
    const std::map<uint32_t, json> start = streams_of(before);
    const std::map<uint32_t, json> end = streams_of(after);
    size_t send = 0;
    size_t receive = 0;
    for (const auto& entry : end) {
        // Named apart, not bound: lambdas below capture them.
        const uint32_t channel = entry.first;
        const json& stream = entry.second;
        ASSERT_TRUE(start.contains(channel)) << "channel " << channel;
        const json& first = start.at(channel);
        const double seconds =
            stream.at("seconds").get<double>() - first.at("seconds").get<double>();
        const auto per_second = [&](const char* key) {
            return double(stream.at(key).get<uint64_t>() - first.at(key).get<uint64_t>()) / seconds;
        };
        const double elapsed =
            double(after.at("uptime_ns").get<int64_t>() - before.at("uptime_ns").get<int64_t>()) *
            1e-9;
        EXPECT_NEAR(seconds, elapsed, 0.001) << "channel " << channel << " restarted";
        if (stream.at("type") == "send") {
            ++send;
            EXPECT_NEAR(per_second("data_packets"), 6000, 1) << "send channel " << channel;
            EXPECT_NEAR(per_second("empty_packets"), 2000, 1) << "send channel " << channel;
        } else {
            ++receive;
            // The follower runs at the host's rate, which the host takes from the master.
            EXPECT_NEAR(per_second("data_packets"), 6000 * (1 + master_ppm * 1e-6), 0.5)
                << "receive channel " << channel;
        }
    }
    EXPECT_EQ(send, 3u) << "Model A has one receiver, Model D two";
    EXPECT_EQ(receive, 3u);

    const std::vector<json> receivers_before = receivers_of(before);
    const std::vector<json> receivers_after = receivers_of(after);
    ASSERT_EQ(receivers_after.size(), 3u);
    ASSERT_EQ(receivers_before.size(), 3u);
    for (size_t r = 0; r < receivers_after.size(); ++r) {
        const json& receiver = receivers_after[r];
        const uint32_t channel = receiver.at("channel");
        ASSERT_TRUE(end.contains(channel) && start.contains(channel)) << receiver;
        EXPECT_EQ(end.at(channel).at("type"), "send");
        EXPECT_EQ(receiver.at("data_packets").get<uint64_t>() -
                      receivers_before[r].at("data_packets").get<uint64_t>(),
                  end.at(channel).at("data_packets").get<uint64_t>() -
                      start.at(channel).at("data_packets").get<uint64_t>())
            << "receiver " << r << " on channel " << channel;
        EXPECT_EQ(receiver.at("faults"), 0) << receiver;
    }
}

// Adds the machine's uptime, so two reports say how much time lies between them.
json timed_report(SimComputer& computer) {
    json report = report_of(computer);
    report["uptime_ns"] = computer.now().count();
    return report;
}

struct RunCase {
    const char* name;
    uint32_t clock;
    double master_ppm;
};

void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.name;
}

class SimHostStreaming : public testing::TestWithParam<RunCase> {};

TEST_P(SimHostStreaming, SixtySecondsRunCleanWithTheReferenceLocked) {
    const RunCase& c = GetParam();
    const SimHostOptions options =
        options_of({"--config", drifting_config(c.master_ppm), "--virtual", "--run-for", "63",
                    "--at", "0:rate=" + std::to_string(c.clock), "--report"});
    const std::unique_ptr<SimComputer> computer = computer_for(options);
    // Settled at the asked rate, the reference and the follower locked (the follower locks its
    // lock delay after the host's time stamps begin, which is after the reference locked).
    run_plan(*computer, simhost_plan(options), 3s);
    const json before = timed_report(*computer);
    computer->run_for(60s);
    const json after = timed_report(*computer);

    EXPECT_EQ(after.at("bus").at("rate_index"), c.clock);
    EXPECT_EQ(after.at("bus").at("restarts"), before.at("bus").at("restarts"));
    expect_clean_bus(after);
    for (const json& device : after.at("bus").at("devices")) {
        EXPECT_EQ(device.at("locked"), true) << device.at("guid");
        EXPECT_EQ(device.at("streaming").at("host_stream_present"), true) << device.at("guid");
    }
    expect_streaming_between(before, after, c.master_ppm);
}

const RunCase kRuns[] = {
    {"48k_master_fast", kClock48k, 100},
    {"48k_master_slow", kClock48k, -100},
    {"192k_master_fast", kClock192k, 100},
    {"192k_master_slow", kClock192k, -100},
};

INSTANTIATE_TEST_SUITE_P(Runs, SimHostStreaming, testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimHostStreaming, TheDbcGapConfigurationIsExactlyOneReceiveErrorThenCleanStreaming) {
    // The master's first transmitter jumps its DBC at 10 s of uptime.
    const SimHostOptions options =
        options_of({"--config", config_path("dbc-gap.json"), "--virtual", "--run-for", "20"});
    const std::unique_ptr<SimComputer> computer = computer_for(options);
    computer->run_for(9s);
    expect_clean_bus(report_of(*computer));

    computer->run_for(2s);
    const json gap = timed_report(*computer);
    EXPECT_EQ(gap.at("bus").at("errors"), (json{{"tx", 0}, {"rx", 1}, {"sequence", 0}}));
    const json& master = gap.at("bus").at("devices").at(0);
    EXPECT_EQ(master.at("streaming").at("transmitters").at(0).at("dbc_gaps"), 1);
    EXPECT_EQ(gap.at("bus").at("reference_locked"), true);

    computer->run_for(9s);
    const json after = timed_report(*computer);
    EXPECT_EQ(after.at("bus").at("errors"), gap.at("bus").at("errors")) << "exactly one";
    EXPECT_EQ(after.at("bus").at("restarts"), gap.at("bus").at("restarts"));
    expect_streaming_between(gap, after, 100);
}

// A capture's packets, channel by channel: each channel one stream from DBC 0 on, a packet in
// every cycle, each with a valid CIP header of the stream's format and the DBC the packet before
// announced; data packets one SYT interval of blocks with a valid SYT, empty ones without one.
struct CaptureCase {
    const char* name;
    uint32_t clock;
    uint8_t fdf;
    uint32_t blocks_per_data_packet;
};

void PrintTo(const CaptureCase& c, std::ostream* out) {
    *out << c.name;
}

class SimHostCapture : public testing::TestWithParam<CaptureCase> {};

TEST_P(SimHostCapture, EveryPacketHasAValidCipHeaderWithDbcContinuity) {
    const CaptureCase& c = GetParam();
    const std::string path = temp_file(std::string("capture-") + c.name + ".pcapng");
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(
        run_simhost(options_of({"--config", drifting_config(100), "--virtual", "--run-for", "4",
                                "--at", "0:rate=" + std::to_string(c.clock), "--capture", path}),
                    out, err),
        0)
        << err.str();
    const std::string printed = out.str();
    EXPECT_TRUE(printed.starts_with("olbin-simhost: ")) << "only the summary: " << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;

    const std::vector<test::Block> blocks = test::read_blocks(path);
    std::filesystem::remove(path);
    ASSERT_GT(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].type, 0x0A0D0D0Au) << "section header";
    EXPECT_EQ(blocks[1].type, 1u) << "interface description";
    EXPECT_EQ(test::le16(blocks[1].body, 0), 147u) << "LINKTYPE_USER0";
    struct Stream {
        uint8_t dbs = 0;
        uint8_t sid = 0;
        uint8_t next_dbc = 0;
        uint64_t last_cycle = 0;
        uint64_t packets = 0;
        uint64_t data = 0;
    };
    std::map<uint32_t, Stream> streams;
    for (size_t i = 2; i < blocks.size(); ++i) {
        const std::vector<uint8_t>& body = blocks[i].body;
        ASSERT_EQ(blocks[i].type, 6u) << "enhanced packet block " << i;
        const uint64_t stamp_us = uint64_t(test::le32(body, 4)) << 32 | test::le32(body, 8);
        const uint32_t length = test::le32(body, 12);
        ASSERT_EQ(test::le32(body, 16), length);
        ASSERT_GE(length, 16u) << "a CIP header in packet " << i;
        const uint8_t* data = &body[20];
        // The cycle timer names the cycle the time stamp starts.
        const uint32_t cycle_time = load_be32(data);
        const uint64_t cycle = stamp_us / 125;
        ASSERT_EQ(stamp_us % 125, 0u);
        ASSERT_EQ(cycle_time >> 25, cycle / 8000 % 128) << "packet " << i;
        ASSERT_EQ(cycle_time >> 12 & 0x1FFF, cycle % 8000) << "packet " << i;
        ASSERT_EQ(cycle_time & 0xFFF, 0u);
        const uint32_t header = load_be32(data + 4);
        ASSERT_EQ(firewire::isoch_header_tcode(header), 0xAu);
        ASSERT_EQ(firewire::isoch_header_tag(header), 1u);
        ASSERT_EQ(firewire::isoch_header_length(header) + 8, length);

        const cip::Header h = cip::read_header(data + 8);
        ASSERT_TRUE(h.markers_valid) << "packet " << i;
        ASSERT_EQ(h.fmt, cip::kFmtAm824) << "packet " << i;
        ASSERT_EQ(h.fdf, c.fdf) << "packet " << i;
        ASSERT_EQ(h.fraction_bits, 0) << "packet " << i;
        ASSERT_GT(h.dbs, 0) << "packet " << i;
        ASSERT_EQ((length - 16) % (h.dbs * 4u), 0u) << "whole data blocks, packet " << i;
        const uint32_t blocks_here = (length - 16) / (h.dbs * 4u);
        Stream& s = streams[firewire::isoch_header_channel(header)];
        if (s.packets == 0) {
            ASSERT_EQ(h.dbc, 0) << "a stream starts at DBC 0, packet " << i;
        } else {
            ASSERT_EQ(cycle, s.last_cycle + 1) << "a packet every cycle, packet " << i;
            ASSERT_EQ(h.dbs, s.dbs) << "packet " << i;
            ASSERT_EQ(h.sid, s.sid) << "packet " << i;
            ASSERT_EQ(h.dbc, s.next_dbc) << "DBC continuity, packet " << i;
        }
        if (blocks_here == 0) {
            ASSERT_EQ(h.syt, cip::kNoSyt) << "packet " << i;
        } else {
            ASSERT_EQ(blocks_here, c.blocks_per_data_packet) << "packet " << i;
            ASSERT_TRUE(cip::syt_offset_valid(h.syt)) << "packet " << i;
            ++s.data;
        }
        s.dbs = h.dbs;
        s.sid = h.sid;
        s.next_dbc = uint8_t(h.dbc + blocks_here);
        s.last_cycle = cycle;
        ++s.packets;
    }
    EXPECT_EQ(streams.size(), 6u) << "three send and three receive streams";
    for (const auto& [channel, s] : streams) {
        EXPECT_GT(s.data, 6000u) << "channel " << channel << " carried data";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SimHostCapture,
                         testing::Values(CaptureCase{"48k", kClock48k, 2, 8},
                                         CaptureCase{"192k", kClock192k, 6, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace olbin::sim
