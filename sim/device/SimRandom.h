// The simulation's one source of randomness: a seeded, counter-based generator (SplitMix64)
// that gives the same draws on every platform and build.
//
// A run starts from one seed (the configuration's top-level "seed", or OLBIN_TEST_SEED in the
// tests) and splits it: per device by its GUID, then per purpose (the sample clock's jitter,
// the packet drops of each transmitter entry). A split depends only on its parent's seed and
// its key, so adding a device or a purpose leaves every other sequence as it was.
//
// A value type without shared state: each owner keeps its own copy and calls it from the one
// context that owns it.
#pragma once

#include <cstdint>

namespace olbin::sim {

// What a split generator is drawn for; the values are part of every recorded run's draws.
enum class SimRandomPurpose : uint64_t {
    ClockJitter = 1,
    PacketDrops = 2,
};

class SimRandom {
public:
    // The seed of a run whose configuration names none.
    static constexpr uint64_t kDefaultSeed = 1;

    constexpr SimRandom() = default;
    constexpr explicit SimRandom(uint64_t seed) : seed_(seed) {}

    constexpr uint64_t seed() const { return seed_; }

    // An independent generator for `key` (a GUID, an entry index, a seed of its own).
    constexpr SimRandom split(uint64_t key) const { return SimRandom(at(key)); }
    constexpr SimRandom split(SimRandomPurpose purpose) const {
        return split(static_cast<uint64_t>(purpose));
    }

    // Draw number `index`, whatever next() has drawn: a fixed function of seed and index, for
    // a draw that belongs to a position (a sample frame) rather than to a sequence.
    constexpr uint64_t at(uint64_t index) const { return mix(seed_ ^ mix(index)); }

    // The next draw of the sequence.
    constexpr uint64_t next() { return at(drawn_++); }
    // A UniformRandomBitGenerator, for the standard distributions.
    using result_type = uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~uint64_t{0}; }
    constexpr result_type operator()() { return next(); }
    // Uniform in [0, 1), 53 bits.
    constexpr double next_unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // SplitMix64's step and finalizer: a well-mixed 64-bit value for every input, so that
    // neighbouring inputs give unrelated outputs.
    static constexpr uint64_t mix(uint64_t x) {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }

private:
    uint64_t seed_ = kDefaultSeed;
    uint64_t drawn_ = 0;
};

} // namespace olbin::sim
