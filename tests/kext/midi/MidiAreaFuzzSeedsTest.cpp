// The MIDI area fuzz harness over seeded random inputs, so the normal build runs what the
// libFuzzer target checks. A failure prints its seed; the input can be rebuilt from it.
#include "fuzz/midi_area_harness.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

constexpr uint64_t kFirstSeed = 0x4D494449; // "MIDI"
constexpr int kInputs = 300;

std::vector<uint8_t> SeededInput(uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> input(64 + random() % 4096);
    for (uint8_t& b : input) {
        b = static_cast<uint8_t>(random());
    }
    // Half the inputs ask for near-legitimate ring contents (flag bit 0), the rest raw noise.
    input[0] = static_cast<uint8_t>((input[0] & ~1u) | (seed & 1));
    return input;
}

TEST(MidiAreaFuzzSeeds, RandomAreasKeepEveryCheck) {
    for (int i = 0; i < kInputs; ++i) {
        const uint64_t seed = kFirstSeed + static_cast<uint64_t>(i);
        const std::vector<uint8_t> input = SeededInput(seed);
        const std::string failure = midi_fuzz::RunMidiAreaHarness(input.data(), input.size());
        ASSERT_TRUE(failure.empty()) << "seed " << seed << ": " << failure;
    }
}

TEST(MidiAreaFuzzSeeds, EmptyAndTinyInputsRun) {
    const uint8_t one[] = {0xFF};
    EXPECT_EQ(midi_fuzz::RunMidiAreaHarness(one, 0), "");
    EXPECT_EQ(midi_fuzz::RunMidiAreaHarness(one, 1), "");
}

} // namespace
