/*
 * Checks how the simulator host's command line becomes a `SimHostOptions`, without running a
 * machine. Accepted lines are compared field by field, while refused ones go through a
 * parameterized test that expects a `SimHostOptionError` with a one-line message. The usage text
 * is searched for the same option spellings, so that help and parser stay in step. No
 * configuration file is opened here: names such as `a.json` are only stored.
 */
#include "sim/host/SimHostOptions.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace olbin::sim {
namespace {

using namespace std::chrono_literals;

SimHostOptions parse(std::vector<std::string_view> args) {
    return parse_simhost_options(args);
}

// Covers options in different orders and with both `--name value` and `--name=value`. An option
// left out must stay visibly unset: no value in `bus_reset_at`, an empty `capture_path`.
TEST(SimHostOptions, TheDoneWhenCommandLinesParse) {
    const SimHostOptions plain =
        parse({"--config", "a.json", "--virtual", "--run-for", "3", "--report"});
    EXPECT_EQ(plain.config_path, "a.json");
    EXPECT_TRUE(plain.virtual_time);
    EXPECT_EQ(plain.run_for, 3s);
    EXPECT_FALSE(plain.bus_reset_at.has_value());
    EXPECT_TRUE(plain.report);

    const SimHostOptions reset =
        parse({"--run-for=4", "--bus-reset-at", "2.5", "--config=b.json", "--virtual", "--report"});
    EXPECT_EQ(reset.config_path, "b.json");
    EXPECT_EQ(reset.run_for, 4s);
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(reset.bus_reset_at.has_value());
    EXPECT_EQ(*reset.bus_reset_at, 2500ms);
    EXPECT_TRUE(reset.capture_path.empty());

    const SimHostOptions capture =
        parse({"--config", "a.json", "--virtual", "--run-for", "60", "--capture", "run.pcapng"});
    EXPECT_EQ(capture.capture_path, "run.pcapng");
    // With `--serve` the line is complete without `--run-for`, which is otherwise required.
    EXPECT_EQ(parse({"--config", "a.json", "--serve", "--capture=s.pcapng"}).capture_path,
              "s.pcapng");
}

TEST(SimHostOptions, WithoutVirtualTheRunIsInWallTimeAndSilent) {
    const SimHostOptions options = parse({"--config", "a.json", "--run-for", "0.25"});
    EXPECT_FALSE(options.virtual_time);
    EXPECT_FALSE(options.report);
    // Fractions of a second survive the parse: 0.25 is 250 ms, not rounded to 0.
    EXPECT_EQ(options.run_for, 250ms);
}

TEST(SimHostOptions, HelpSkipsTheRequiredOptions) {
    // Neither `--config` nor `--run-for` is given, so help must be recognized before the check for
    // required options can throw.
    EXPECT_TRUE(parse({"--help"}).help);
    const std::string usage = simhost_usage();
    for (const char* option :
         {"--config FILE", "--virtual", "--run-for SECONDS", "--bus-reset-at SECONDS",
          "--capture FILE.pcapng", "--report", "--help"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

struct BadLine {
    std::vector<std::string_view> args;
    std::string message;
};

// Prints the arguments in quotes, so that an empty one, as after `--run-for` in one case, still
// shows in a failure.
void PrintTo(const BadLine& line, std::ostream* out) {
    for (std::string_view arg : line.args) {
        *out << '"' << arg << "\" ";
    }
}

class SimHostOptionsRefused : public testing::TestWithParam<BadLine> {};

TEST_P(SimHostOptionsRefused, WithOneLineNamingTheProblem) {
    const BadLine& line = GetParam();
    try {
        parse_simhost_options(line.args);
        // `FAIL` records the failure and returns from the test, so a line that parses cannot pass
        // by skipping the catch block.
        FAIL() << "accepted";
    } catch (const SimHostOptionError& error) {
        const std::string what = error.what();
        // Only a part of the message is compared, so a case can name just the words that matter to
        // it. The next check keeps the whole message to one line.
        EXPECT_NE(what.find(line.message), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

// Number cases include `nan` and `1e3`, which the C library's float parsing would accept but this
// option does not. 86401 is one past the upper bound. Times are compared with the end of the run
// exclusively: with `--run-for 3`, an action at 3 is already too late. The refused GUID has 15
// digits, one short of the bare hex form, and its letters rule out decimal.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimHostOptionsRefused,
    testing::Values(
        BadLine{{"--config", "a.json", "--run-for", "3", "--loud"}, "unknown option --loud"},
        BadLine{{"-c", "a.json"}, "unknown option -c"},
        BadLine{{"a.json"}, "unknown option a.json"},
        BadLine{{"--run-for", "3"}, "--config FILE is required"},
        BadLine{{"--config", "a.json"}, "--run-for SECONDS is required"},
        BadLine{{"--config", "a.json", "--run-for"}, "--run-for needs a value (SECONDS)"},
        BadLine{{"--config", "a.json", "--run-for", "-1"}, "--run-for takes seconds"},
        BadLine{{"--config", "a.json", "--run-for", "3s"}, "not \"3s\""},
        BadLine{{"--config", "a.json", "--run-for", "nan"}, "--run-for takes seconds"},
        BadLine{{"--config", "a.json", "--run-for", "1e3"}, "--run-for takes seconds"},
        BadLine{{"--config", "a.json", "--run-for", ""}, "--run-for takes seconds"},
        BadLine{{"--config", "a.json", "--run-for", "86401"}, "from 0 to 86400"},
        BadLine{{"--config", "a.json", "--run-for", "3", "--run-for", "4"},
                "--run-for is given twice"},
        BadLine{{"--config", "a.json", "--run-for", "3", "--capture"},
                "--capture needs a value (FILE.pcapng)"},
        BadLine{{"--config", "a.json", "--run-for", "3", "--capture="},
                "--capture needs a file name"},
        BadLine{{"--config", "a.json", "--run-for", "3", "--capture", "a", "--capture", "b"},
                "--capture is given twice"},
        BadLine{{"--config", "a.json", "--run-for", "3", "--report=yes"},
                "--report takes no value"},
        BadLine{{"--config", "a.json", "--run-for", "3", "--bus-reset-at", "3"},
                "--bus-reset-at must come before the end of --run-for"},
        BadLine{{"--config", "a.json", "--run-for", "3", "--bus-reset-at", "7"},
                "--bus-reset-at must come before the end of --run-for"},
        BadLine{{"--config", "a.json", "--run-for", "3", "--at", "3:rate=1"},
                "--at must come before the end of --run-for"},
        BadLine{{"--config", "a.json", "--run-for", "3", "--fault", "drop-host-packet@5"},
                "--fault must come before the end of --run-for"},
        BadLine{{"--config", "a.json", "--run-for", "3", "--at", "1:master=0a0b0c000100200"},
                "--at master takes a GUID (16 hex digits, 0x hex or decimal) or none, not "
                "\"0a0b0c000100200\""},
        // Options that would be taken and then do nothing.
        BadLine{{"--config", "a.json", "--serve", "--at", "0.5:rate=4"},
                "--serve takes no timed actions"},
        BadLine{{"--config", "a.json", "--serve", "--loopback-delay", "5"},
                "--loopback-delay needs --loopback"},
        BadLine{{"--config", "a.json", "--run-for", "3", "--loopback-delay", "5"},
                "--loopback-delay needs --loopback"}));

// The four spellings are one 64-bit number: bare hex, prefixed hex in upper and lower case, and
// decimal. The decimal one has 18 digits, so it cannot be taken for the 16-digit bare form.
TEST(SimHostOptions, TheMasterTakesAGuidInEveryFormTheToolsPrint) {
    for (const char* guid : {"0a0b0c0001002002", "0x0A0B0C0001002002", "0x0a0b0c0001002002",
                             "723685359279415298"}) {
        SCOPED_TRACE(guid);
        // Kept in a named string because the parser receives only a view of it.
        const std::string at = std::string("1:master=") + guid;
        const SimHostOptions options =
            parse({"--config", "a.json", "--virtual", "--run-for", "3", "--at", at});
        // Stops the test before the next line indexes an empty list.
        ASSERT_EQ(options.at.size(), 1u);
        EXPECT_EQ(options.at[0].value, 0x0A0B0C0001002002u);
    }
}

TEST(SimHostOptions, TheSynopsisNamesTheServeAndAtForms) {
    const std::string usage = simhost_usage();
    EXPECT_NE(usage.find("[--at SECONDS:OPERATION=VALUE]..."), std::string::npos) << usage;
    EXPECT_NE(usage.find("olbin-simhost --config FILE --serve"), std::string::npos) << usage;
}

} // namespace
} // namespace olbin::sim
