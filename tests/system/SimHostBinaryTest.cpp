// End to end: the olbin-simhost program as scripts/run starts it, its report parsed as JSON.
#include "SimHostProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <set>
#include <string>

namespace {

using nlohmann::json;
using olbin::sim::test::config_path;
using olbin::sim::test::HostRun;
using olbin::sim::test::simhost;

// The status is checked with EXPECT because an ASSERT macro returns without a value and so cannot
// stand in a function returning json. A failed run is therefore recorded with its error text and
// its output is still parsed; if that output is empty, parse throws and the test ends there.
json report_of(const HostRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out);
}

// Finds a device by its guid, so callers do not depend on the order of the report's array. With no
// match it records a failure and returns an empty object, and the caller's next at() then throws
// instead of comparing made-up values.
json device_with(const json& report, const std::string& guid) {
    for (const json& device : report.at("devices")) {
        if (device.at("guid") == guid) {
            return device;
        }
    }
    ADD_FAILURE() << "no device " << guid << " in " << report;
    return json::object();
}

TEST(SimHostBinary, DefaultConfigReportsBothDevicesClaimedAndTheInterfaceReady) {
    const json report = report_of(
        simhost("--config " + config_path("default.json") + " --virtual --run-for 3 --report"));
    EXPECT_EQ(report.at("interface_ready"), 1);
    ASSERT_EQ(report.at("devices").size(), 2u) << report;
    // Compared as whole sets below, so a key added to a device's report fails the test just as a
    // missing one does. A change to the report's fields has to be made here too.
    const std::set<std::string> keys = {"slot", "guid",       "state",  "nickname",
                                        "node", "generation", "claimed"};
    for (const json& device : report.at("devices")) {
        std::set<std::string> seen;
        for (const auto& item : device.items()) {
            seen.insert(item.key());
        }
        EXPECT_EQ(seen, keys) << device;
        // regex_match has to cover the whole string: exactly 16 lower-case hex digits, with
        // leading zeros kept, as in 0a0b0c0000401001.
        EXPECT_TRUE(
            std::regex_match(device.at("guid").get<std::string>(), std::regex("[0-9a-f]{16}")))
            << device;
        EXPECT_EQ(device.at("state"), 1) << device;
        EXPECT_EQ(device.at("claimed"), true) << device;
    }
}

TEST(SimHostBinary, OnTheWallClockTooTheDevicesStreamWithTheDriver) {
    // The follower locks its lock delay after the host's time stamps begin: 10 s
    // leave room for the sanitizer build on a loaded machine.
    const json report =
        report_of(simhost("--config " + config_path("default.json") + " --run-for 10 --report"));
    EXPECT_EQ(report.at("bus").at("reference_locked"), true) << report.at("bus");
    // A multiset keeps duplicates, so the comparison below checks three streams of each type, in
    // whatever order they are reported. A plain set would shrink to two entries and hide a missing
    // stream.
    std::multiset<std::string> types;
    for (const json& stream : report.at("streams")) {
        types.insert(stream.at("type").get<std::string>());
        EXPECT_GT(stream.at("data_packets").get<uint64_t>(), 0u) << stream;
    }
    EXPECT_EQ(types, (std::multiset<std::string>{"receive", "receive", "receive", "send", "send",
                                                 "send"}));
    for (const json& device : report.at("bus").at("devices")) {
        EXPECT_EQ(device.at("locked"), true) << device.at("guid");
    }
}

TEST(SimHostBinary, ACaptureThatCannotBeWrittenFailsTheRunAfterItsReport) {
    // Every write to /dev/full fails: the capture is not whole, so the run is no success.
    const HostRun run = simhost("--config " + config_path("default.json") +
                                " --virtual --run-for 2 --capture /dev/full --report");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(json::parse(run.out).at("interface_ready"), 1) << "the report is still printed";
    // rfind with position 0 can match only at the start of the text, so a result of 0 means that
    // the text begins with this prefix.
    EXPECT_EQ(run.err.rfind("olbin-simhost: capture file /dev/full: ", 0), 0u) << run.err;
    // The first newline is also the last character, which means exactly one line. Empty text would
    // pass this check alone, since size() - 1 wraps round to npos, the value find returns; the
    // prefix check before it rules that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// Two runs that differ only in the reset at 2 s are compared. The generation is only required to
// differ from the plain run's, not to have a certain value, while state and claim must be back to
// those of an undisturbed run.
TEST(SimHostBinary, ABusResetMidRunReclaimsInANewGeneration) {
    const json plain = report_of(
        simhost("--config " + config_path("default.json") + " --virtual --run-for 4 --report"));
    const json reset = report_of(simhost("--config " + config_path("default.json") +
                                         " --virtual --bus-reset-at 2 --run-for 4 --report"));
    EXPECT_EQ(reset.at("interface_ready"), 1);
    ASSERT_EQ(reset.at("devices").size(), 2u) << reset;
    for (const json& device : reset.at("devices")) {
        EXPECT_EQ(device.at("state"), 1) << device;
        EXPECT_EQ(device.at("claimed"), true) << device;
        const json before = device_with(plain, device.at("guid"));
        EXPECT_NE(device.at("generation"), before.at("generation")) << device;
    }
}

// The same run must also show the other device in state 1 and claimed: a device that belongs to
// another host may not keep the driver from its own.
TEST(SimHostBinary, ADeviceOwnedByAnotherHostShowsStateThreeUnclaimed) {
    const json report = report_of(simhost("--config " + config_path("owned-elsewhere.json") +
                                          " --virtual --run-for 3 --report"));
    const json foreign = device_with(report, "0a0b0c0001002002");
    EXPECT_EQ(foreign.at("state"), 3);
    EXPECT_EQ(foreign.at("claimed"), false);
    const json ours = device_with(report, "0a0b0c0000401001");
    EXPECT_EQ(ours.at("state"), 1);
    EXPECT_EQ(ours.at("claimed"), true);
}

TEST(SimHostBinary, WithoutReportOneSummaryLineAndTheKernelLogOnStandardError) {
    const HostRun run =
        simhost("--config " + config_path("default.json") + " --virtual --run-for 1");
    EXPECT_EQ(run.status, 0) << run.err;
    // The milliseconds are left open, but the whole output must match, so nothing may follow the
    // summary's newline. In the raw strings the outer parentheses are delimiters and \n is the
    // regex's own escape.
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex(R"(olbin-simhost: 1\.[0-9]{3} s of machine time, 2 of 2 devices ready, )"
                            R"(0 errors\n)")))
        << run.out;
    EXPECT_TRUE(run.err.empty()) << run.err;
    // The log prints the GUID without its leading zero, 15 digits here, where the report gives
    // 0a0b0c0000401001. Searching the log for the report's form would find nothing.
    EXPECT_NE(run.kernel_log.find("] OlbinFirewireAudio: Olbin Engineering Ltd. Model A "
                                  "guid:a0b0c0000401001 connected."),
              std::string::npos)
        << run.kernel_log;
}

// In the cases below, status 2 goes with a command line that is refused and 1 with a file that
// cannot be read or written. The message is a part of the expected line, not the whole of it.
struct BadRun {
    const char* arguments;
    int status;
    const char* message;
};

// GoogleTest finds this function through the argument's namespace, so it has to stay beside
// BadRun. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadRun& run, std::ostream* out) {
    *out << run.arguments;
}

class SimHostBinaryRefuses : public testing::TestWithParam<BadRun> {};

TEST_P(SimHostBinaryRefuses, WithOneLineAndItsExitStatus) {
    const HostRun run = simhost(GetParam().arguments);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(run.err.rfind("olbin-simhost: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

// No name generator is given, so the cases are numbered by position and inserting one renumbers
// those after it. The last case names a configuration that exists, so that the run gets as far as
// the capture path. OLBIN_SIM_CONFIG_DIR must be a string literal for the pieces to join.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimHostBinaryRefuses,
    testing::Values(BadRun{"--virtual --run-for 3", 2, "--config FILE is required"},
                    BadRun{"--config x.json --virtual --run-for 3 --frobnicate", 2,
                           "unknown option --frobnicate"},
                    BadRun{"--config x.json --virtual --run-for soon", 2, "--run-for"},
                    BadRun{"--config /nonexistent/simhost.json --virtual --run-for 1", 1,
                           "/nonexistent/simhost.json: cannot be read"},
                    BadRun{"--config " OLBIN_SIM_CONFIG_DIR "/default.json --virtual --run-for 1 "
                           "--capture /nonexistent/simhost.pcapng",
                           1, "/nonexistent/simhost.pcapng"}));

} // namespace
