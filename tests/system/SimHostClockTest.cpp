// The driver's clock settings through olbin-simhost: --at calls a control operation at a time
// of the run, and the report's "bus" section shows what the restart made of it, with the clock
// setting and lock of every simulated device.
#include "SimHostProcess.h"
#include "sim/computer/SimComputer.h"
#include "sim/computer/SimComputerConfig.h"
#include "sim/computer/SimDriverControl.h"
#include "sim/host/SimHostOptions.h"
#include "sim/host/SimHostRun.h"
#include "sim/computer/SimReport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace olbin::sim {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::config_path;
using test::HostRun;
using test::read_file;
using test::simhost;
using test::temp_base;

// The same device appears in the reports as the text 0a0b0c0000401001; the configurations used
// here make it the clock master.
constexpr uint64_t kModelA = 0x0A0B0C0000401001ull;

// Taking a vector lets the tests pass a braced list. The views own no text, so whatever they point
// to must outlive the call; the callers here use string literals.
SimHostOptions parse(std::vector<std::string_view> args) {
    return parse_simhost_options(args);
}

// The expected actions are listed in the order in which the options are given, not in order of
// time.
struct AtCase {
    const char* name;
    std::vector<std::string_view> at; // arguments after --config a.json --run-for 10
    std::vector<SimControlAction> expected;
};

class SimHostAt : public testing::TestWithParam<AtCase> {};

TEST_P(SimHostAt, ParsesTimeOperationAndValueInOptionOrder) {
    const AtCase& c = GetParam();
    std::vector<std::string_view> args = {"--config", "a.json", "--run-for", "10"};
    args.insert(args.end(), c.at.begin(), c.at.end());
    const SimHostOptions options = parse(args);
    // ASSERT, not EXPECT: the loop indexes options.at by the expected count and would read past
    // its end if fewer actions were parsed.
    ASSERT_EQ(options.at.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(options.at[i].at, c.expected[i].at) << i;
        EXPECT_EQ(options.at[i].operation, c.expected[i].operation) << i;
        EXPECT_EQ(options.at[i].value, c.expected[i].value) << i;
    }
}

// The values pin down the conversions: 0.5 becomes 500 ms, 0x5 becomes 5, and "none" becomes a
// GUID with all 64 bits set. In the last case the action at 4 s stays ahead of the one at 2 s, so
// the parser does not sort.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimHostAt,
    testing::Values(
        AtCase{"rate", {"--at", "2:rate=4"}, {{2s, SimDriverOperation::rate, 4}}},
        AtCase{"joinedAndHex", {"--at=0.5:sync=0x5"}, {{500ms, SimDriverOperation::sync, 5}}},
        AtCase{"master",
               {"--at", "1:master=0x0A0B0C0000401001"},
               {{1s, SimDriverOperation::master, kModelA}}},
        AtCase{"noMaster", {"--at", "1:master=none"}, {{1s, SimDriverOperation::master, ~0ull}}},
        AtCase{"opmode", {"--at", "3:opmode=0"}, {{3s, SimDriverOperation::opmode, 0}}},
        // Values the driver will refuse still reach it.
        AtCase{"refusedLater", {"--at", "1:rate=99"}, {{1s, SimDriverOperation::rate, 99}}},
        AtCase{"repeated",
               {"--at", "4:rate=1", "--at", "2:opmode=3"},
               {{4s, SimDriverOperation::rate, 1}, {2s, SimDriverOperation::opmode, 3}}}),
    [](const auto& info) { return info.param.name; });

// The message is searched for within the error's text, so a case needs only the part that tells
// its problem from the others.
struct BadAt {
    const char* name;
    std::string_view at;
    std::string message;
};

class SimHostAtRefused : public testing::TestWithParam<BadAt> {};

TEST_P(SimHostAtRefused, WithOneLineNamingTheProblem) {
    const BadAt& c = GetParam();
    try {
        parse({"--config", "a.json", "--run-for", "6", "--at", c.at});
        // Reached only if parse did not throw; without it an accepted argument would pass the test
        // unnoticed. An exception of another type is not caught here, and GoogleTest reports it as
        // a failure.
        FAIL() << "accepted";
    } catch (const SimHostOptionError& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

// 4294967296 is 2^32, the first value that does not fit in 32 bits. The last case uses 6 s, the
// very length of the run, so an operation at the end is refused as well as one after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimHostAtRefused,
    testing::Values(BadAt{"noOperation", "2", "--at takes SECONDS:OPERATION=VALUE"},
                    BadAt{"noValue", "2:rate", "--at takes SECONDS:OPERATION=VALUE"},
                    BadAt{"unknownOperation", "2:speed=1",
                          "OPERATION rate, sync, master or opmode"},
                    BadAt{"badTime", "soon:rate=1", "--at takes seconds"},
                    BadAt{"emptyValue", "2:rate=", "--at rate takes an index"},
                    BadAt{"negativeValue", "2:rate=-1", "--at rate takes an index"},
                    BadAt{"valueBeyond32Bits", "2:sync=4294967296", "--at sync takes an index"},
                    BadAt{"badGuid", "2:master=zz", "--at master takes a GUID"},
                    BadAt{"atTheEnd", "6:rate=4", "--at must come before the end of --run-for"}),
    [](const auto& info) { return info.param.name; });

// Runs the plan inside the test process instead of starting the program. The computer is built
// from default.json directly; a.json is there only because the parser requires --config.
TEST(SimHostAtRun, ControlOperationsChangeTheBusAndRefusalsAreNoted) {
    SimComputer computer(SimComputerConfig::from_file(config_path("default.json")));
    const SimHostOptions options = parse({"--config", "a.json", "--run-for", "8", "--at",
                                          "1:rate=3", "--at", "2:sync=5", "--at", "4:opmode=2"});
    // The plan keeps a pointer to this stream and writes to it while run_plan executes, so the
    // stream must outlive that call.
    std::ostringstream notes;
    run_plan(computer, simhost_plan(options, &notes), options.run_for);

    const SimDriverBus bus = computer.driver_state().bus;
    EXPECT_EQ(bus.rate_index, 2u) << "88.2 kHz is not supported: still 48 kHz";
    EXPECT_EQ(bus.sync, 5u);
    EXPECT_EQ(bus.op_mode, 2u);
    EXPECT_EQ(bus.master_guid, kModelA);
    EXPECT_EQ(bus.settle_ticks, 2u);
    // The whole text is compared, so the two accepted operations must leave no note. The refusal
    // at 1 s does not stop the later ones either: sync and opmode have taken effect above.
    EXPECT_EQ(notes.str(), "olbin-simhost: rate=3 at 1 s: kIOReturnBadArgument\n");
}

// Setting a rate that is already set still answers success. The last call passes 2^32 + 1, whose
// lower 32 bits are 1, a mode the driver accepts; if the value were cut before the check, the call
// would wrongly succeed.
TEST(SimHostAtRun, EveryOperationAnswersTheSettersResult) {
    SimComputer computer(SimComputerConfig::from_file(config_path("default.json")));
    computer.run_for(3s);
    EXPECT_EQ(call_driver_control(computer, SimDriverOperation::rate, 4), kIOReturnSuccess);
    EXPECT_EQ(call_driver_control(computer, SimDriverOperation::rate, 4), kIOReturnSuccess);
    EXPECT_EQ(call_driver_control(computer, SimDriverOperation::rate, 7), kIOReturnBadArgument);
    EXPECT_EQ(call_driver_control(computer, SimDriverOperation::sync, 8), kIOReturnBadArgument);
    EXPECT_EQ(call_driver_control(computer, SimDriverOperation::opmode, 4), kIOReturnBadArgument);
    EXPECT_EQ(call_driver_control(computer, SimDriverOperation::master, kModelA + 1),
              kIOReturnSuccess);
    // The module's entry refuses indexes it would have to cut to 32 bits.
    EXPECT_EQ(call_driver_control(computer, SimDriverOperation::opmode, (1ull << 32) | 1),
              kIOReturnBadArgument);
}

// Starts the program and parses its output. What it wrote to standard error is shown only when the
// status is not 0, so a test that checks the notes calls simhost itself.
json report_of(const std::string& arguments) {
    const HostRun run = simhost(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out);
}

TEST(SimHostBusReport, RateChangeReachesEveryDeviceWithinThreeTicks) {
    const json report = report_of("--config " + config_path("default.json") +
                                  " --virtual --at 2:rate=4 --run-for 6 --report");
    const json& bus = report.at("bus");
    std::set<std::string> keys;
    for (const auto& item : bus.items()) {
        keys.insert(item.key());
    }
    // Equality of the sets makes this the full list of the section's fields: adding one to the
    // report fails here until it is listed.
    EXPECT_EQ(keys,
              (std::set<std::string>{"rate_index", "sync", "master_guid", "op_mode", "restarts",
                                     "ticks_to_settle", "errors", "reference_locked", "devices"}));
    EXPECT_EQ(report.at("interface_ready"), 1);
    EXPECT_EQ(bus.at("rate_index"), 4);
    EXPECT_EQ(bus.at("sync"), 12);
    EXPECT_EQ(bus.at("master_guid"), "0a0b0c0000401001");
    EXPECT_EQ(bus.at("op_mode"), 1);
    // One restart brings the bus up and the second comes from the rate change; the run whose rate
    // is refused, at the end of the file, reports just 1.
    EXPECT_EQ(bus.at("restarts"), 2);
    EXPECT_LE(bus.at("ticks_to_settle").get<int>(), 3);
    ASSERT_EQ(bus.at("devices").size(), 2u);
    for (const json& device : bus.at("devices")) {
        const uint32_t setting = device.at("clock_setting");
        // The shift binds tighter than the mask, so this reads bits 8 to 15, which hold the rate
        // index: 0x040C gives 4. The low byte is the clock source; the master's 0x0C is 12, the
        // same as the bus's sync above.
        EXPECT_EQ(setting >> 8 & 0xFF, 4u) << device;
    }
    // The master runs on the internal clock, the other follows the host's stream.
    EXPECT_EQ(bus.at("devices")[0].at("clock_setting"), 0x040C);
    EXPECT_EQ(bus.at("devices")[0].at("locked"), true);
    EXPECT_EQ(bus.at("devices")[1].at("clock_setting"), 0x0408);
}

// The state is the one expected of the configuration's single device, and the restarts are the
// total for the whole run.
struct QuietConfig {
    const char* name;
    const char* file;
    int expected_state;
    int expected_restarts;
};

class SimHostQuietBus : public testing::TestWithParam<QuietConfig> {};

// The length of the run is the point: a driver that kept retrying a device it cannot use would go
// on adding restarts through the 60 s of virtual time and miss the exact count.
TEST_P(SimHostQuietBus, BusWithoutAUsableDeviceSettlesAndStaysQuietForAMinute) {
    const QuietConfig& c = GetParam();
    const json report =
        report_of("--config " + config_path(c.file) + " --virtual --run-for 60 --report");
    EXPECT_EQ(report.at("interface_ready"), 1);
    ASSERT_EQ(report.at("devices").size(), 1u);
    EXPECT_EQ(report.at("devices")[0].at("state"), c.expected_state);
    EXPECT_EQ(report.at("bus").at("restarts"), c.expected_restarts);
    // Follows from the line before for today's rows, but also limits new ones: a configuration
    // that expects more than 3 restarts fails even if its count is right.
    EXPECT_LE(report.at("bus").at("restarts").get<int>(), 3);
    EXPECT_EQ(report.at("bus").at("ticks_to_settle"), 2);
}

// Only the clock write errors lead to further restarts, 3 in all; the other two configurations
// stay at the first. State 6 is reached with either count.
INSTANTIATE_TEST_SUITE_P(
    Configs, SimHostQuietBus,
    testing::Values(QuietConfig{"ownedElsewhere", "only-owned-elsewhere.json", 3, 1},
                    QuietConfig{"fiveReceivers", "five-receivers.json", 6, 1},
                    QuietConfig{"clockWriteErrors", "clock-write-errors.json", 6, 3}),
    [](const auto& info) { return info.param.name; });

// Controllers are numbered from 0, so the second device moves to the second of two. The interface
// must still become ready with the device that remains on the first.
TEST(SimHostBusReport, DeviceOnASecondControllerIsPutInStateSix) {
    json config = json::parse(read_file(config_path("default.json")));
    config["controllers"] = 2;
    config["devices"][1]["controller"] = 1;
    const std::string path = temp_base() + ".json";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the program opens it. A named stream would still be open during the run
    // and might not have written everything.
    std::ofstream(path) << config.dump(2);

    const json report = report_of("--config " + path + " --virtual --run-for 4 --report");
    EXPECT_EQ(report.at("interface_ready"), 1);
    ASSERT_EQ(report.at("devices").size(), 2u);
    EXPECT_EQ(report.at("devices")[0].at("state"), 1);
    EXPECT_EQ(report.at("devices")[1].at("state"), 6);
    EXPECT_EQ(report.at("bus").at("devices")[1].at("controller"), 1);
    // Never written: it keeps its power-on setting, 48 kHz on its own clock.
    EXPECT_EQ(report.at("bus").at("devices")[1].at("clock_setting"), 0x020C);
}

// A refused operation leaves the exit status at 0 and adds one line to standard error. The rate
// index stays at 2, and the restart count of 1 shows that the refusal did not restart the bus.
TEST(SimHostBusReport, RefusedOperationIsNotedAndChangesNothing) {
    const HostRun run = simhost("--config " + config_path("default.json") +
                                " --virtual --at 2:rate=6 --run-for 4 --report");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "olbin-simhost: rate=6 at 2 s: kIOReturnBadArgument\n");
    const json report = json::parse(run.out);
    EXPECT_EQ(report.at("bus").at("rate_index"), 2);
    EXPECT_EQ(report.at("bus").at("restarts"), 1);
}

} // namespace
} // namespace olbin::sim
