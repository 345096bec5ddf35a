// The WAV writer: a header any reader accepts (sizes included), little-endian 24-bit samples
// in frame order, negative values and the 24-bit edges intact, a clear error for a file that
// cannot be created, and a header that still reads when the file was never finished.
#include "sim/audio/SimWavWriter.h"

#include "WavReader.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace olbin::sim {
namespace {

// The process id in the file name keeps test processes that run at the same time apart; within one
// process each caller must pass its own name, since equal names give the same path.
std::string temp_path(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string(name) + "-" + std::to_string(getpid()) + ".wav"))
        .string();
}

struct WavCase {
    const char* name;
    uint32_t channels;
    uint32_t rate;
    std::vector<int32_t> samples;
};

class WavWriting : public testing::TestWithParam<WavCase> {};

TEST_P(WavWriting, ReadsBackAsWritten) {
    const WavCase& c = GetParam();
    const std::string path = temp_path(c.name);
    {
        // The inner scope ends the writer's life before the file is read back, so nothing can
        // still be pending when read_wav compares the chunk sizes with the file.
        SimWavWriter writer(path, c.channels, c.rate);
        // Two pieces; a partial frame after the second is not written.
        const size_t half = c.samples.size() / c.channels / 2 * c.channels;
        // The division by two falls between whole frames: twelve samples of three channels are 4
        // frames, so half is 4 / 2 * 3 = 6 samples. The split shows that a second write continues
        // where the first stopped.
        writer.write(std::span(c.samples).first(half));
        std::vector<int32_t> rest(c.samples.begin() + half, c.samples.end());
        // With one channel a single extra sample would already be a whole frame and would rightly
        // be written, so mono gets none.
        if (c.channels > 1) {
            rest.push_back(77);
        }
        writer.write(rest);
        EXPECT_EQ(writer.finish(), "");
        // The count covers both writes but not the dangling 77: twelve samples of three channels
        // give 4.
        EXPECT_EQ(writer.frames(), c.samples.size() / c.channels);
    }
    const test::WavFile wav = test::read_wav(path);
    std::filesystem::remove(path);
    // The file is already removed here, so a fatal failure leaves nothing behind.
    ASSERT_EQ(wav.error, "");
    EXPECT_EQ(wav.format, 1u);
    EXPECT_EQ(wav.channels, c.channels);
    EXPECT_EQ(wav.rate, c.rate);
    EXPECT_EQ(wav.bits, 24u);
    EXPECT_EQ(wav.samples, c.samples);
}

// 8388607 and -8388608 are the limits of 24 bits. 0x123456 has three different bytes, so a wrong
// byte order shows, and the negative values show that the sign survives the reader's extension
// from 24 to 32 bits.
const WavCase kWavCases[] = {
    {"Mono", 1, 48000, {1, -1, 8388607, -8388608, 0, 0x123456}},
    {"ThreeChannels", 3, 44100, {1, 2, 3, -4, -5, -6, 7, 8, 9, 8388607, -8388608, 0}},
    {"Surround", 24, 96000, std::vector<int32_t>(24 * 10, -3)},
};

INSTANTIATE_TEST_SUITE_P(Files, WavWriting, testing::ValuesIn(kWavCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WavWriter, AFileThatCannotBeCreatedNamesItself) {
    try {
        SimWavWriter writer("/nonexistent-dir/out.wav", 2, 48000);
        FAIL() << "created";
    } catch (const SimWavError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/out.wav"), std::string::npos);
    }
    EXPECT_THROW(SimWavWriter(temp_path("no-channels"), 0, 48000), SimWavError);
}

TEST(WavWriter, AnUnfinishedFileStillHasAReadableHeader) {
    const std::string path = temp_path("unfinished");
    auto writer = std::make_unique<SimWavWriter>(path, 2, 48000);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char header[SimWavWriter::kHeaderBytes];
    // The writer is still open and finish() has not been called, so these bytes can only come from
    // what the constructor has already put into the file.
    EXPECT_EQ(std::fread(header, 1, sizeof header, f), sizeof header);
    std::fclose(f);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "RIFF");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 8, 4), "WAVE");
    writer.reset();
    // read_wav demands exact sizes, so even without samples the header must agree with the file:
    // 44 bytes in all, a RIFF size of 36 and a data size of 0.
    const test::WavFile wav = test::read_wav(path);
    std::filesystem::remove(path);
    EXPECT_EQ(wav.error, "");
    EXPECT_TRUE(wav.samples.empty());
}

} // namespace
} // namespace olbin::sim
