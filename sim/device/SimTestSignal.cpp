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
    const size_t frames = out.size() / channels;
    for (size_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            out[f * channels + c] = sample(first_frame + f, c);
        }
    }
}

} // namespace olbin::sim
