// A run repeats from its seed: the default devices with drifting, jittering clocks, the ramp
// played in loopback through a rate change and a bus reset, run twice with one seed, give the
// same report and the same WAV file byte for byte. Another seed moves the time stamps (the
// capture differs) but not the audio: the same offset, no mismatched sample.
#include "SimHostProcess.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

namespace {

using nlohmann::json;
using olbin::sim::test::read_file;
using olbin::sim::test::simhost;
using olbin::sim::test::temp_base;
using olbin::sim::test::test_seed;

// The default configuration, both devices' clocks off by some ppm and jittering, with `seed`.
std::string write_config(uint64_t seed, const std::string& path) {
    json config = json::parse(read_file(olbin::sim::test::config_path("default.json")));
    const double ppm[] = {35.0, -20.0};
    for (size_t d = 0; d < config["devices"].size() && d < 2; ++d) {
        config["devices"][d]["streaming"] = {
            {"clock", {{"ppm_offset", ppm[d]}, {"jitter_ns", 50}}}};
    }
    config["seed"] = seed;
    std::ofstream(path) << config.dump(2);
    return path;
}

struct Recorded {
    std::string report;
    std::string wav;
};

Recorded run(const std::string& config, const std::string& name, const std::string& extra) {
    const std::string base = temp_base() + "-" + name;
    const auto result =
        simhost("--config " + config + " --virtual --loopback --play ramp --record " + base +
                ".wav --report " + extra);
    EXPECT_EQ(result.status, 0) << result.err;
    Recorded out{result.out, read_file(base + ".wav")};
    std::remove((base + ".wav").c_str());
    return out;
}

TEST(SimHostRepeat, OneSeedGivesTheSameReportAndRecordingTwice) {
    const uint64_t seed = test_seed();
    const std::string config = write_config(seed, temp_base() + ".json");
    const std::string events = "--run-for 10 --at 4:rate=4 --bus-reset-at 7";
    const Recorded first = run(config, "first", events);
    const Recorded second = run(config, "second", events);
    ASSERT_FALSE(first.report.empty());
    EXPECT_EQ(json::parse(first.report).at("seed"), seed);
    EXPECT_EQ(json::parse(first.report).at("bus").at("rate_index"), 4);
    ASSERT_GT(first.wav.size(), 44u);
    EXPECT_EQ(first.report, second.report);
    EXPECT_TRUE(first.wav == second.wav) << "the recordings differ";
}

TEST(SimHostRepeat, AnotherSeedMovesTheTimeStampsButNotTheAudio) {
    const uint64_t seed = test_seed();
    const std::string base = temp_base();
    const Recorded runs[] = {
        run(write_config(seed, base + "-a.json"), "a",
            "--run-for 6 --capture " + base + "-a.pcapng"),
        run(write_config(seed + 1, base + "-b.json"), "b",
            "--run-for 6 --capture " + base + "-b.pcapng"),
    };
    const std::string capture_a = read_file(base + "-a.pcapng");
    const std::string capture_b = read_file(base + "-b.pcapng");
    ASSERT_FALSE(capture_a.empty());
    ASSERT_EQ(capture_a.size(), capture_b.size());
    EXPECT_FALSE(capture_a == capture_b) << "the seed did not reach the time stamps";
    for (const Recorded& r : runs) {
        ASSERT_FALSE(r.report.empty());
        const json audio = json::parse(r.report).at("audio");
        EXPECT_EQ(audio.at("offset_frames"), 706);
        EXPECT_EQ(audio.at("mismatched_samples"), 0);
    }
    std::remove((base + "-a.pcapng").c_str());
    std::remove((base + "-b.pcapng").c_str());
}

} // namespace
