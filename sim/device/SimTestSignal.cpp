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
    // sample() without its division: with a period and a step of 4096 each, the phase times
    // the step is the frame number shifted up 12 bits, taken modulo 2^24. Every transmitter of
    // every device reads this each cycle, so the loop is kept simple enough to vectorise.
    static_assert(kPeriodFrames == 4096 && kStep == 4096, "the shift stands for phase x step");
    const size_t frames = out.size() / channels;
    for (size_t f = 0; f < frames; ++f) {
        const uint32_t frame = static_cast<uint32_t>(first_frame + f);
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t phase = frame + c * kChannelShiftFrames;
            out[f * channels + c] = static_cast<int32_t>((phase << 12) & 0xFFFFFF) + kLowest;
        }
    }
}

} // namespace olbin::sim
