// The seed of a test's random draws: OLBIN_TEST_SEED when set (decimal or 0x hex), so that a
// failure can be replayed, else the simulation's fixed default. Header only; any thread.
#pragma once

#include "sim/device/SimRandom.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace olbin::test {

inline uint64_t test_seed() {
    const char* text = std::getenv("OLBIN_TEST_SEED");
    if (text == nullptr || *text == '\0') {
        return sim::SimRandom::kDefaultSeed;
    }
    char* end = nullptr;
    const unsigned long long seed = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "OLBIN_TEST_SEED is not a number (%s); the default seed runs\n", text);
        return sim::SimRandom::kDefaultSeed;
    }
    return seed;
}

// What a failure prints so that the run can be repeated.
inline std::string seed_note(uint64_t seed) {
    return "seed " + std::to_string(seed) +
           " (replay with OLBIN_TEST_SEED=" + std::to_string(seed) + ")";
}

} // namespace olbin::test
