#include "sim/device/SimTestSignal.h"

namespace olbin::sim {

namespace {

// 4096 steps of 4096 cover the 24-bit range exactly.
constexpr int32_t kStep = (1 << 24) / SimTestSignal::kPeriodFrames;
constexpr int32_t kLowest = -(1 << 23);

} // namespace

int32_t SimTestSignal::sample(uint64_t frame, uint32_t channel) {
    const uint64_t phase = (frame + uint64_t{channel} * kChannelShiftFrames) % kPeriodFrames;
    return static_cast<int32_t>(phase) * kStep + kLowest;
}

void SimTestSignal::read_frames(uint64_t first_frame, uint32_t channels, std::span<int32_t> out) {
    if (channels == 0) {
        return;
    }
    // Channel by channel, stepping the phase: every transmitter of every device reads this each
    // cycle, so it is written for speed; the values are sample()'s.
    static_assert((kPeriodFrames & (kPeriodFrames - 1)) == 0, "the phase wraps with a mask");
    const size_t frames = out.size() / channels;
    for (uint32_t c = 0; c < channels; ++c) {
        uint32_t phase = uint32_t((first_frame + uint64_t{c} * kChannelShiftFrames) % kPeriodFrames);
        for (size_t f = 0; f < frames; ++f) {
            out[f * channels + c] = static_cast<int32_t>(phase) * kStep + kLowest;
            phase = (phase + 1) & (kPeriodFrames - 1);
        }
    }
}

} // namespace olbin::sim
