// The configuration fuzz harness over the shipped configurations and seeded mutations of them,
// so the normal build runs what the libFuzzer target checks. A failure prints the file and the
// seed; the input can be rebuilt from them.
#include "fuzz/sim_config_harness.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each file gets the same 80 seeds, kFirstSeed to kFirstSeed + 79, so a file name and a seed name
// one input.
constexpr uint64_t kFirstSeed = 0x4A534F4E; // "JSON"
constexpr int kMutationsPerFile = 80;

// Pieces that move a value across a bound or a type.
constexpr std::array<const char*, 14> kTokens = {
    "18446744073709551615",
    "4294967296",
    "-1",
    "1e400",
    "0.5",
    "null",
    "true",
    "[]",
    "{}",
    "\"0x\"",
    "\"never\"",
    "\"tx\"",
    ",",
    "\"",
};

// Works on its own copy. The generator's sequence is fixed by the C++ standard, so the same text
// and seed give the same edits.
std::string Mutated(std::string text, uint64_t seed) {
    std::mt19937_64 random(seed);
    const int edits = 1 + static_cast<int>(random() % 4);
    // An erase can empty the text, and random() % 0 would be undefined, so the loop then stops
    // early.
    for (int i = 0; i < edits && !text.empty(); ++i) {
        const size_t at = random() % text.size();
        switch (random() % 3) {
        case 0:
            // The literal has 15 characters, so index 15 picks its terminating null and puts a
            // zero byte into the text.
            text[at] = "{}[],:\"0179ax- "[random() % 16];
            break;
        case 1:
            text.insert(at, kTokens[random() % kTokens.size()]);
            break;
        default:
            // erase stops at the end of the text: at the last character, a length of 16 removes
            // one.
            text.erase(at, 1 + random() % 16);
            break;
        }
    }
    return text;
}

std::vector<std::filesystem::path> ShippedConfigs() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(OLBIN_SIM_CONFIG_DIR)) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting makes runs visit the files alike.
    std::sort(files.begin(), files.end());
    return files;
}

// Empty means every check held. The length goes along, so zero bytes do not cut the input short.
std::string HarnessFailure(const std::string& text) {
    return sim_fuzz::RunSimConfigHarness(reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
}

TEST(SimConfigFuzzSeeds, MutatedShippedConfigsKeepEveryCheck) {
    const std::vector<std::filesystem::path> files = ShippedConfigs();
    // Without this, an empty directory would pass with nothing checked.
    ASSERT_FALSE(files.empty());
    for (const std::filesystem::path& file : files) {
        std::stringstream text;
        text << std::ifstream(file).rdbuf();
        // The unchanged file must pass first, so a later failure belongs to the mutation.
        ASSERT_EQ(HarnessFailure(text.str()), "") << file;
        for (int i = 0; i < kMutationsPerFile; ++i) {
            const uint64_t seed = kFirstSeed + static_cast<uint64_t>(i);
            const std::string failure = HarnessFailure(Mutated(text.str(), seed));
            ASSERT_TRUE(failure.empty()) << file << ", seed " << seed << ": " << failure;
        }
    }
}

TEST(SimConfigFuzzSeeds, EmptyTinyAndDeepInputsRun) {
    // 200000 levels: code that recursed once per level would need that many stack frames.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    for (const std::string& text :
         {std::string(), std::string("{"), std::string("0"), std::string("[]"), std::string("{}"),
          std::string(R"({"devices": [{}]})"), deep,
          R"({"devices": [], "faults": )" + deep + "}"}) {
        EXPECT_EQ(HarnessFailure(text), "") << text.substr(0, 40);
    }
}

} // namespace
