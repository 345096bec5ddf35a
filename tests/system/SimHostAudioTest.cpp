// The round trip as olbin-simhost runs it: the default configuration in loopback for 12 s of
// virtual time with the ramp played and recorded. The report shows no mismatch over more than
// 9 s, the offset of the engine's geometry plus the loopback delay, and exactly one SYT
// interval of one stream's channels lost for a dropped host packet; the WAV file is well-formed
// and, checked against the ramp's formula from scratch, gives the report's figures.
#include "SimHostProcess.h"
#include "tests/sim/audio/WavReader.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using nlohmann::json;
using olbin::sim::test::read_file;
using olbin::sim::test::split_kernel_log;

constexpr uint32_t kRate = 48000;
// The default devices: inputs 8 (Model A) + 16 (Model D), outputs 8 + 8 + 2.
constexpr uint32_t kInputChannels = 24;
constexpr uint32_t kOutputChannels = 18;
// sim/README.md: 512 (the HAL's I/O cycle) + 128 (input offset) + 48 (output offset) + 18 (the
// devices' transfer delay of 9216 ticks) at 48 kHz.
constexpr int64_t kOffsetAt48k = 706;
// One SYT interval at 48 kHz of the first device's first receiver, 8 channels.
constexpr uint64_t kLostPacketSamples = 8 * 8;

struct AudioCase {
    const char* name;
    const char* options;
    int64_t offset;
    uint64_t mismatched;
};

void PrintTo(const AudioCase& c, std::ostream* out) {
    *out << c.name;
}

// What anyone gets from the recording, the formula and the report's runs of channels left out
// (a device not locked yet): the offset from the first sample that is not silence, then every
// sample against the ramp (silence before it came back and on the channels nothing played).
struct Recomputed {
    std::optional<int64_t> offset;
    uint64_t mismatched = 0;
};

struct LeftOut {
    uint32_t first_channel;
    uint32_t channels;
    uint64_t first_frame;
    uint64_t frames;
    bool covers(uint64_t frame, uint32_t channel) const {
        return frame >= first_frame && frame - first_frame < frames && channel >= first_channel &&
               channel - first_channel < channels;
    }
};

std::vector<LeftOut> left_out_of(const json& audio) {
    std::vector<LeftOut> runs;
    for (const json& run : audio.at("unlocked")) {
        runs.push_back({run.at("first_channel"), run.at("channels"), run.at("first_frame"),
                        run.at("frames")});
    }
    return runs;
}

int64_t ramp(int64_t i, int64_t c) {
    return ((2 * i + 1 + c * (1 << 19)) % (1 << 24)) - (1 << 23);
}

Recomputed recompute(const olbin::sim::test::WavFile& wav, const std::vector<LeftOut>& runs) {
    Recomputed r;
    for (uint64_t f = 0; f < wav.frames(); ++f) {
        const int32_t* frame = &wav.samples[f * wav.channels];
        const auto left_out = [&runs, f](uint32_t c) {
            return std::any_of(runs.begin(), runs.end(),
                               [f, c](const LeftOut& run) { return run.covers(f, c); });
        };
        if (!r.offset) {
            uint32_t first_channel = 0;
            while (first_channel < wav.channels &&
                   (frame[first_channel] == 0 || left_out(first_channel))) {
                ++first_channel;
            }
            if (first_channel == wav.channels) {
                continue;
            }
            const int32_t* first = frame + first_channel;
            const int64_t c = first - frame;
            // k + 2^23 = 2i + 1 + c x 2^19 (mod 2^24).
            const int64_t twice =
                ((*first + (1 << 23) - 1 - c * (1 << 19)) % (1 << 24) + (1 << 24)) % (1 << 24);
            r.offset = int64_t(f) - twice / 2;
        }
        const int64_t i = int64_t(f) - *r.offset;
        for (uint32_t c = 0; c < wav.channels; ++c) {
            const int64_t expected = i < 0 || c >= kOutputChannels ? 0 : ramp(i, c);
            r.mismatched += frame[c] != expected && !left_out(c) ? 1 : 0;
        }
    }
    return r;
}

class SimHostRoundTrip : public testing::TestWithParam<AudioCase> {};

TEST_P(SimHostRoundTrip, ReportAndRecordingAgreeWithTheRamp) {
    const AudioCase& c = GetParam();
    // Named by process: other builds may run these tests at the same time.
    const std::string base =
        testing::TempDir() + "simhost-audio-" + std::to_string(::getpid()) + "-" + c.name;
    const std::string wav_path = base + ".wav";
    const std::string command = std::string(OLBIN_SIMHOST_BINARY) + " --config " +
                                OLBIN_SIM_CONFIG_DIR + "/default.json --virtual --run-for 12 " +
                                "--loopback --play ramp --record " + wav_path + " --report " +
                                c.options + " >" + base + ".out 2>" + base + ".err";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_EQ(WEXITSTATUS(raw), 0) << read_file(base + ".err");

    const json audio = json::parse(read_file(base + ".out")).at("audio");
    EXPECT_EQ(audio.at("offset_frames"), c.offset);
    EXPECT_EQ(audio.at("mismatched_samples"), c.mismatched);
    EXPECT_EQ(audio.at("excluded_frames"), 0);
    EXPECT_GT(audio.at("compared_frames").get<uint64_t>(), 9u * kRate);
    EXPECT_EQ(audio.at("engine").at("buffer_frames"), 15360);
    EXPECT_EQ(audio.at("engine").at("output_latency"), 29);
    EXPECT_EQ(audio.at("engine").at("input_latency"), 0);

    const olbin::sim::test::WavFile wav = olbin::sim::test::read_wav(wav_path);
    ASSERT_EQ(wav.error, "");
    EXPECT_EQ(wav.format, 1u);
    EXPECT_EQ(wav.bits, 24u);
    EXPECT_EQ(wav.rate, kRate);
    ASSERT_EQ(wav.channels, kInputChannels);
    EXPECT_EQ(wav.frames(), audio.at("compared_frames").get<uint64_t>());
    // The Model D follows the host's clock: it locks its lock delay after the host's time
    // stamps begin, while the first frames come back; its 16 inputs are left out until then.
    // The clock master was locked all along.
    const std::vector<LeftOut> runs = left_out_of(audio);
    ASSERT_EQ(runs.size(), 2u) << audio.at("unlocked");
    for (size_t s = 0; s < runs.size(); ++s) {
        EXPECT_EQ(runs[s].first_channel, 8 + 8 * s);
        EXPECT_EQ(runs[s].channels, 8u);
        EXPECT_EQ(runs[s].first_frame, 0u);
        EXPECT_GT(runs[s].frames, 0u);
        EXPECT_LT(runs[s].frames, kRate);
        EXPECT_EQ(runs[s].frames, audio.at("unlocked_frames"));
    }
    const Recomputed again = recompute(wav, runs);
    EXPECT_EQ(again.offset, c.offset);
    EXPECT_EQ(again.mismatched, c.mismatched);
    std::remove(wav_path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SimHostRoundTrip,
    testing::Values(AudioCase{"Plain", "", kOffsetAt48k, 0},
                    AudioCase{"LoopbackDelay37", "--loopback-delay 37", kOffsetAt48k + 37, 0},
                    AudioCase{"DroppedHostPacket", "--fault drop-host-packet@6", kOffsetAt48k,
                              kLostPacketSamples}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST(SimHostRecording, AFileThatCannotBeCreatedFailsTheRunNamingIt) {
    const std::string base = testing::TempDir() + "simhost-audio-unwritable";
    const std::string command = std::string(OLBIN_SIMHOST_BINARY) + " --config " +
                                OLBIN_SIM_CONFIG_DIR + "/default.json --virtual --run-for 2 " +
                                "--loopback --play ramp --record /nonexistent-dir/out.wav >" +
                                base + ".out 2>" + base + ".err";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    std::string err;
    std::string kernel_log;
    split_kernel_log(read_file(base + ".err"), err, kernel_log);
    EXPECT_NE(err.find("/nonexistent-dir/out.wav"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

} // namespace
