// The MIDI engine fuzz harness over seeded random inputs, so the normal and sanitizer builds run
// the packet engines over hostile MIDI areas as the libFuzzer target does. A failure prints its
// seed; the input can be rebuilt from it.
#include "fuzz/midi_engine_harness.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

constexpr uint64_t kFirstSeed = 0x454E47; // "ENG"
constexpr int kInputs = 40;

std::vector<uint8_t> SeededInput(uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> input(64 + random() % 2048);
    for (uint8_t& b : input) {
        b = static_cast<uint8_t>(random());
    }
    return input;
}

TEST(MidiEngineFuzzSeeds, RandomAreasKeepEveryCheck) {
    for (int i = 0; i < kInputs; ++i) {
        const uint64_t seed = kFirstSeed + static_cast<uint64_t>(i);
        const std::vector<uint8_t> input = SeededInput(seed);
        const std::string failure = midi_fuzz::RunMidiEngineHarness(input.data(), input.size());
        ASSERT_TRUE(failure.empty()) << "seed " << seed << ": " << failure;
    }
}

TEST(MidiEngineFuzzSeeds, EmptyAndTinyInputsRun) {
    const uint8_t one[] = {0xFF};
    EXPECT_EQ(midi_fuzz::RunMidiEngineHarness(one, 0), "");
    EXPECT_EQ(midi_fuzz::RunMidiEngineHarness(one, 1), "");
}

} // namespace
