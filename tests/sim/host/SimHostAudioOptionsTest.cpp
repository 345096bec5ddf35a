// The audio options of olbin-simhost: the command lines parse, and the ones that cannot
// run are refused with one line naming the problem.
#include "sim/host/SimHostOptions.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace olbin::sim {
namespace {

using namespace std::chrono_literals;

// Takes a vector so that a test can pass a braced list. The elements are views, so their text must
// outlive the call, as string literals do.
SimHostOptions parse(std::vector<std::string_view> args) {
    return parse_simhost_options(args);
}

// The first line checks what stays at its default: `--loopback` alone means a delay of 0 frames,
// and no `--fault` means an empty list. The second mixes `--name value` with `--name=value`, which
// must mean the same.
TEST(SimHostAudioOptions, TheRoundTripCommandLinesParse) {
    const SimHostOptions plain =
        parse({"--config", "a.json", "--virtual", "--run-for", "12", "--loopback", "--play", "ramp",
               "--record", "out.wav", "--report"});
    EXPECT_TRUE(plain.loopback);
    EXPECT_EQ(plain.loopback_delay_frames, 0u);
    EXPECT_TRUE(plain.play_ramp);
    EXPECT_EQ(plain.record_path, "out.wav");
    EXPECT_TRUE(plain.dropped_host_packets.empty());

    const SimHostOptions delayed = parse(
        {"--config", "a.json", "--virtual", "--run-for", "12", "--loopback", "--loopback-delay",
         "37", "--play=ramp", "--fault", "drop-host-packet@6", "--fault=drop-host-packet@7.5"});
    EXPECT_EQ(delayed.loopback_delay_frames, 37u);
    EXPECT_TRUE(delayed.record_path.empty());
    // A repeated `--fault` adds to the list in the order given, where a repeated `--loopback` is
    // refused. Seconds may have a fraction: 7.5 becomes 7500 ms. Both times lie before the 12 s
    // end of the run, as they must.
    EXPECT_EQ(delayed.dropped_host_packets, (std::vector<kernel::Nanos>{6s, 7500ms}));

    const std::string usage = simhost_usage();
    for (const char* option : {"--loopback", "--loopback-delay FRAMES", "--play ramp",
                               "--record FILE.wav", "--fault drop-host-packet@SECONDS"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

// `args` holds only what follows the required options, and `message` is a part of the expected
// error, not its whole text.
struct BadAudioLine {
    std::vector<std::string_view> args;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `BadAudioLine`.
void PrintTo(const BadAudioLine& line, std::ostream* out) {
    *out << line.message;
}

class SimHostAudioOptionsRefused : public testing::TestWithParam<BadAudioLine> {};

TEST_P(SimHostAudioOptionsRefused, WithOneLineNamingTheProblem) {
    // The required options come first, so that a refusal is about the audio options and not a
    // missing `--config` or `--run-for`.
    std::vector<std::string_view> args = {"--config", "a.json", "--run-for", "3"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    try {
        parse(args);
        FAIL() << "accepted";
    } catch (const SimHostOptionError& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

// Apart from the line that tests its absence, the lines carry `--virtual`, so that the named
// problem is the one reported. 65537 is one past the upper bound, and `-5` must be read as the
// delay's value, not as an option.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimHostAudioOptionsRefused,
    testing::Values(
        BadAudioLine{{"--virtual", "--play", "sine"}, "--play plays ramp, not \"sine\""},
        BadAudioLine{{"--play", "ramp"}, "--play runs in virtual time: add --virtual"},
        BadAudioLine{{"--virtual", "--record", "out.wav"}, "--record needs --play ramp"},
        BadAudioLine{{"--virtual", "--play", "ramp", "--record="}, "--record needs a file name"},
        BadAudioLine{{"--virtual", "--loopback-delay", "5"}, "--loopback-delay needs --loopback"},
        BadAudioLine{{"--virtual", "--loopback", "--loopback-delay", "-5"},
                     "--loopback-delay takes frames from 0 to 65536, not \"-5\""},
        BadAudioLine{{"--virtual", "--loopback", "--loopback-delay", "65537"},
                     "--loopback-delay takes frames from 0 to 65536"},
        BadAudioLine{{"--virtual", "--loopback", "--loopback"}, "--loopback is given twice"},
        BadAudioLine{{"--virtual", "--fault", "drop-host-packet"},
                     "--fault takes drop-host-packet@SECONDS"},
        BadAudioLine{{"--virtual", "--fault", "drop-host-packet@soon"},
                     "--fault takes seconds from 0 to 86400"},
        BadAudioLine{{"--virtual", "--fault", "drop-device-packet@6"},
                     "--fault takes drop-host-packet@SECONDS, not \"drop-device-packet@6\""}));

} // namespace
} // namespace olbin::sim
