// What olbin-simhost answers, as a table of command lines: the exit status and the first line it
// prints (the summary on standard output, or the error on standard error), in virtual time and
// in process. Options that the configuration cannot give are refused with exit 2 before the run.
#include "sim/computer/SimComputerConfig.h"
#include "sim/host/SimHostOptions.h"
#include "sim/host/SimHostRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace olbin::sim {
namespace {

using namespace std::chrono_literals;

struct Answer {
    int status = -1;
    std::string first_line;
};

std::string first_line_of(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// As olbin-simhost's main: option errors exit 2, the rest is the run's.
Answer simhost(std::vector<std::string> words) {
    const std::string config = std::string(OLBIN_SIM_CONFIG_DIR) + "/default.json";
    words.insert(words.begin(), {"--config", config});
    const std::vector<std::string_view> args(words.begin(), words.end());
    std::ostringstream out;
    std::ostringstream err;
    try {
        const SimHostOptions options = parse_simhost_options(args);
        const int status = run_simhost(options, out, err);
        return {status, first_line_of(err.str().empty() ? out.str() : err.str())};
    } catch (const SimHostOptionError& error) {
        return {2, std::string("olbin-simhost: ") + error.what()};
    }
}

struct Line {
    std::vector<std::string> args;
    int status;
    std::string first_line;
};

TEST(SimHostAnswers, EachCommandLineExitsWithItsStatusAndFirstLine) {
    const Line lines[] = {
        {{"--virtual", "--run-for", "2"},
         0,
         "olbin-simhost: T s of machine time, 2 of 2 devices ready, 0 errors"},
        {{"--virtual", "--run-for", "2", "--at", "1:rate=0"},
         2,
         "olbin-simhost: --at 1:rate=0: no device supports 32000 Hz (they support 44100, 48000, "
         "96000 Hz)"},
        {{"--virtual", "--run-for", "2", "--at", "1.5:rate=7"},
         2,
         "olbin-simhost: --at 1.5:rate=7: the rate is an index from 0 to 6"},
        {{"--virtual", "--run-for", "2", "--fault", "drop-host-packet@2"},
         2,
         "olbin-simhost: --fault must come before the end of --run-for"},
        {{"--virtual", "--run-for", "2", "--at", "1:master=0a0b0c0001002002"},
         0,
         "olbin-simhost: T s of machine time, 2 of 2 devices ready, 0 errors"},
        {{"--virtual", "--run-for", "2", "--at", "1:master=nobody"},
         2,
         "olbin-simhost: --at master takes a GUID (16 hex digits, 0x hex or decimal) or none, "
         "not \"nobody\""},
    };
    for (const Line& line : lines) {
        std::string words;
        for (const std::string& arg : line.args) {
            words += arg + " ";
        }
        SCOPED_TRACE(words);
        const Answer answer = simhost(line.args);
        EXPECT_EQ(answer.status, line.status);
        // The machine's uptime at the end holds its boot: only its form is fixed.
        EXPECT_EQ(std::regex_replace(answer.first_line, std::regex(R"(\d+\.\d{3} s)"), "T s"),
                  line.first_line);
    }
}

TEST(SimHostAnswers, AFaultNeedsAFirstDeviceWithAReceiver) {
    SimComputerConfig config = SimComputerConfig::from_text(
        R"({"devices": [{"product_id": 1, "transmitters": [{"audio": 2}]}]})", "one.json");
    SimHostOptions options;
    options.dropped_host_packets.push_back(1s);
    EXPECT_THROW(check_options_against(options, config), SimHostOptionError);
    config.devices.clear();
    EXPECT_THROW(check_options_against(options, config), SimHostOptionError);
}

TEST(SimHostAnswers, TheSummaryCountsReadyDevicesAndEveryBusError) {
    const nlohmann::ordered_json report = {
        {"devices", {{{"state", 1}}, {{"state", 6}}, {{"state", 1}}}},
        {"bus", {{"errors", {{"tx", 1}, {"rx", 0}, {"sequence", 0}}}}},
    };
    EXPECT_EQ(run_summary(report, 2500ms),
              "olbin-simhost: 2.500 s of machine time, 2 of 3 devices ready, 1 error");
}

} // namespace
} // namespace olbin::sim
