/*
 * Computes the ramp and its inverse in 64-bit integers, leaving floating point to the final
 * scaling.
 */
#include "sim/audio/SimRamp.h"

namespace olbin::sim {

namespace {

constexpr int64_t kModulus = int64_t{1} << 24;
constexpr int64_t kHalf = int64_t{1} << 23;
constexpr int64_t kChannelStep = int64_t{1} << 19;

// The % operator keeps the dividend's sign, and the inverse can go below zero: sample -8388607 on
// channel 1 gives -524288, which becomes 16252928.
int64_t floor_mod(int64_t value, int64_t modulus) {
    const int64_t m = value % modulus;
    return m < 0 ? m + modulus : m;
}

} // namespace

int32_t ramp_sample(uint64_t frame, uint32_t channel) {
    // Reducing the frame first keeps the cast and the doubling in range for any frame number.
    const int64_t i = static_cast<int64_t>(frame % kRampPeriodFrames);
    return static_cast<int32_t>(floor_mod(2 * i + 1 + int64_t{channel} * kChannelStep, kModulus) -
                                kHalf);
}

float ramp_float(uint64_t frame, uint32_t channel) {
    // |k| < 2^24: exact in Float32, and so is the division by a power of two.
    return static_cast<float>(ramp_sample(frame, channel)) / static_cast<float>(kHalf);
}

std::optional<uint64_t> ramp_frame_of(int32_t sample, uint32_t channel) {
    if (sample < -kHalf || sample >= kHalf || (sample & 1) == 0) {
        return std::nullopt;
    }
    // 2i + 1 = k + 2^23 - c x 2^19 modulo 2^24.
    const int64_t twice =
        floor_mod(int64_t{sample} + kHalf - 1 - int64_t{channel} * kChannelStep, kModulus);
    // An odd sample makes this value even, so halving is exact: -8388605 on channel 0 gives 2,
    // hence frame 1.
    return static_cast<uint64_t>(twice / 2);
}

} // namespace olbin::sim
