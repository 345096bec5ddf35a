// The ramp the simulated computer's audio application plays: channel c at frame i carries
// k / 2^23 with
//   k = ((2i + 1 + c x 2^19) mod 2^24) - 2^23,
// formed in integers. Every k is odd (never 0, never 2^23, so never +1.0) and exact both as a
// Float32 and as a 24-bit sample, so it survives both conversion paths unchanged; each value
// names its frame modulo 2^23 once its channel is known.
#pragma once

#include <cstdint>
#include <optional>

namespace olbin::sim {

// Frames after which the ramp repeats.
inline constexpr uint64_t kRampPeriodFrames = uint64_t{1} << 23;

// k of channel `channel` at frame `frame`.
int32_t ramp_sample(uint64_t frame, uint32_t channel);
// k / 2^23.
float ramp_float(uint64_t frame, uint32_t channel);
// The frame, modulo kRampPeriodFrames, at which channel `channel` carries `sample`; none for a
// value the ramp never takes (even, or outside the 24-bit range).
std::optional<uint64_t> ramp_frame_of(int32_t sample, uint32_t channel);

} // namespace olbin::sim
