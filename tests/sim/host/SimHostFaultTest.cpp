// Device faults through olbin-simhost's run, in process: the default devices in loopback with
// the ramp played, one fault each. Every case ends in a clear state (the slots' states, the
// clock master, the streams that run), says so in the kernel log, and what comes back is the
// ramp sample for sample on every device that streams: a following device that is still
// locking when the bus is ready, a clock master whose transmitter section cannot be read, a
// global section read that comes back short, a stream_enable write that fails, and a
// transmitter that carries MIDI only.
#include "platform/kernel/KernelLog.h"
#include "platform/kernel/Machine.h"
#include "sim/computer/SimComputer.h"
#include "sim/computer/SimComputerConfig.h"
#include "sim/computer/SimReport.h"
#include "sim/host/SimHostAudio.h"
#include "sim/host/SimHostOptions.h"
#include "sim/host/SimHostRun.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace olbin::sim {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kModelA = "0a0b0c0000401001";
constexpr const char* kModelD = "0a0b0c0001002002";

json default_config() {
    std::ifstream file(OLBIN_SIM_CONFIG_DIR "/default.json");
    return json::parse(file);
}

// Named by process: other builds may run these tests at the same time.
std::string write_config(const std::string& name, const json& config) {
    const std::string path =
        testing::TempDir() + "simhost-fault-" + std::to_string(::getpid()) + "-" + name + ".json";
    std::ofstream(path) << config.dump(2);
    return path;
}

// One run as olbin-simhost makes it, with the ramp played: the final report with its "audio"
// section, and the kernel log.
struct HostRun {
    json report;
    std::vector<std::string> log;

    bool logged(const std::string& text) const {
        return std::any_of(log.begin(), log.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    size_t logged_count(const std::string& text) const {
        return size_t(std::count_if(log.begin(), log.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
};

HostRun run_with(const std::string& config_path, std::vector<std::string> extra, double seconds) {
    std::vector<std::string> args = {
        "--config",   config_path, "--virtual", "--run-for", std::to_string(seconds),
        "--loopback", "--play",    "ramp"};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::vector<std::string_view> views(args.begin(), args.end());
    const SimHostOptions options = parse_simhost_options(views);
    SimComputerConfig config = SimComputerConfig::from_file(options.config_path);
    apply_audio_options(options, config);
    SimComputer computer(config);
    SimHostAudio audio(computer, "");
    run_plan(computer, simhost_plan(options, nullptr, &audio), options.run_for);
    audio.finish();
    HostRun run;
    run.report = SimReport::standard().build(computer);
    run.report["audio"] = audio.report();
    run.log = computer.machine().log().lines();
    return run;
}

// The report's devices by GUID.
json device_of(const json& report, const std::string& guid) {
    for (const json& device : report.at("devices")) {
        if (device.at("guid") == guid) {
            return device;
        }
    }
    ADD_FAILURE() << "no slot holds " << guid;
    return json::object();
}

// The channels that carried data packets in their current run.
size_t streams_with_data(const json& report) {
    return size_t(std::count_if(report.at("streams").begin(), report.at("streams").end(),
                                [](const json& s) { return s.at("data_packets") > 0; }));
}

struct FaultCase {
    const char* name;
    // Changes the default configuration.
    std::function<void(json&)> configure;
    std::vector<std::string> options;
    double seconds;
    uint32_t state_a;
    uint32_t state_d;
    // The clock master's GUID; null when no device is left to be one.
    const char* master;
    // Channels with data: the host's send streams and the devices' receive streams.
    size_t streams;
    // Whether the ramp comes back (there is a device that streams).
    bool compared;
    // A kernel log line the case must leave, and how often.
    const char* log_line;
    size_t log_count;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class SimHostFault : public testing::TestWithParam<FaultCase> {};

TEST_P(SimHostFault, EndsInAClearStateWithItsLogLine) {
    const FaultCase& c = GetParam();
    json config = default_config();
    c.configure(config);
    const HostRun run = run_with(write_config(c.name, config), c.options, c.seconds);
    const json& report = run.report;

    EXPECT_EQ(device_of(report, kModelA).at("state"), c.state_a);
    EXPECT_EQ(device_of(report, kModelD).at("state"), c.state_d);
    if (c.master != nullptr) {
        EXPECT_EQ(report.at("bus").at("master_guid"), c.master);
    }
    EXPECT_EQ(report.at("interface_ready"), 1);
    EXPECT_EQ(streams_with_data(report), c.streams) << report.at("streams");
    EXPECT_EQ(report.at("bus").at("reference_locked"), c.streams > 0);
    const json& audio = report.at("audio");
    EXPECT_EQ(audio.at("mismatched_samples"), 0) << audio;
    if (c.compared) {
        EXPECT_GT(audio.at("compared_frames").get<uint64_t>(), 0u) << audio;
        EXPECT_FALSE(audio.at("offset_frames").is_null()) << audio;
    }
    EXPECT_EQ(run.logged_count(c.log_line), c.log_count) << c.log_line;
    for (const json& device : report.at("devices")) {
        const std::string nickname = device.at("nickname");
        EXPECT_TRUE(nickname.empty() || nickname == "Desk Model A" || nickname == "Rack Model D")
            << "a nickname read whole or not at all: \"" << nickname << "\"";
    }
}

void fault(json& device, const char* list, json rule) {
    device["faults"][list].push_back(std::move(rule));
}

const FaultCase kFaults[] = {
    // Both devices take every rate; at 192 kHz the follower locks its 200 ms after the host's
    // stamps begin, while the bus is ready already: its inputs are left out until then, and
    // nothing is corrupted.
    {"FollowerStillLockingAt192k",
     [](json& c) {
         for (json& d : c["devices"]) {
             d["clock"]["rates"] = {0, 1, 2, 3, 4, 5, 6};
         }
     },
     {"--at", "0.5:rate=6"},
     8,
     1,
     1,
     kModelA,
     6,
     true,
     "OlbinFirewire::RestartStreaming (sr 192000",
     1},
    // The master's transmitter section cannot be read: it drops out and the Model D becomes
    // the master.
    {"MasterTransmittersUnreadable",
     [](json& c) {
         fault(c["devices"][0], "error_responses", {{"section", "tx"}});
     },
     {},
     6,
     6,
     1,
     kModelD,
     4,
     true,
     "not usable, choosing another",
     1},
    // Neither can be read: no master is left and nothing streams.
    {"NoDeviceUsable",
     [](json& c) {
         fault(c["devices"][0], "error_responses", {{"section", "tx"}});
         fault(c["devices"][1], "error_responses", {{"section", "tx"}});
     },
     {},
     6,
     6,
     6,
     nullptr,
     0,
     false,
     "not usable, choosing another",
     1},
    // One global section read comes back 64 bytes short: the slot is an error, its image zero.
    {"GlobalSectionShortOnce",
     [](json& c) {
         fault(c["devices"][0], "short_blocks",
               {{"section", "global"}, {"returned_bytes", 64}, {"count", 1}});
     },
     {},
     6,
     6,
     1,
     kModelD,
     4,
     true,
     "OlbinFirewireAudio::AsyncRead failed",
     1},
    // The Model D refuses stream_enable: tried at three restarts, then left out.
    {"StreamEnableRefused",
     [](json& c) {
         fault(c["devices"][1], "error_responses",
               {{"register", "stream_enable"}, {"access", "write"}});
     },
     {},
     10,
     1,
     6,
     kModelA,
     2,
     true,
     "stream_enable of guid:a0b0c0001002002 not written",
     3},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimHostFault, testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The data packets each channel carried from one report to the next, per second.
std::vector<double> data_rates(const json& before, const json& after, double seconds) {
    std::vector<double> rates;
    for (const json& stream : after.at("streams")) {
        for (const json& earlier : before.at("streams")) {
            if (earlier.at("channel") == stream.at("channel")) {
                rates.push_back(double(stream.at("data_packets").get<uint64_t>() -
                                       earlier.at("data_packets").get<uint64_t>()) /
                                seconds);
            }
        }
    }
    return rates;
}

TEST(SimHostMidiOnlyTransmitter, StreamsEmptyAudioAndItsMidiAtTheFullRate) {
    json config = default_config();
    config["devices"].erase(1);
    config["devices"][0]["transmitters"] = {{{"audio", 0}, {"midi", 1}}};
    const std::string path = write_config("midi-only", config);
    const std::vector<std::string_view> args = {"--config", path, "--virtual", "--run-for", "6"};
    const SimHostOptions options = parse_simhost_options(args);
    SimComputer computer(SimComputerConfig::from_file(options.config_path));
    computer.run_for(3s);
    const json before = SimReport::standard().build(computer);
    computer.run_for(2s);
    const json after = SimReport::standard().build(computer);

    EXPECT_EQ(after.at("devices").at(0).at("state"), 1);
    EXPECT_EQ(after.at("bus").at("reference_locked"), true);
    const std::vector<double> rates = data_rates(before, after, 2.0);
    ASSERT_EQ(rates.size(), 2u) << "the host's stream and the MIDI-only one";
    for (const double rate : rates) {
        EXPECT_NEAR(rate, 6000, 1);
    }
    const json& transmitter =
        after.at("bus").at("devices").at(0).at("streaming").at("transmitters");
    EXPECT_EQ(transmitter.at(0).at("dbc_gaps"), 0);
    const json& receiver = after.at("bus").at("devices").at(0).at("streaming").at("receivers");
    EXPECT_EQ(receiver.at(0).at("faults"), 0) << receiver;
}

} // namespace
} // namespace olbin::sim
