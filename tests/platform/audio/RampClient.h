// A HAL client that plays a ramp on every output channel and records every input channel, and
// the check of a recording against the ramp.
//
// Channel c at ramp index i carries k / 2^23 with k = ((2i + 1 + c * 2^19) mod 2^24) - 2^23:
// odd, so never 0, and exact in Float32 and in 24 bits. Output channels are numbered across
// the output streams in order, input channels across the input streams likewise; the ramp
// index advances by one per frame the HAL plays, the recording by one per frame it reads.
#pragma once

#include "platform/audio/HalStandIn.h"

#include <cstdint>
#include <vector>

namespace audio_test {

inline int32_t RampValue(int64_t index, uint32_t channel) {
    const int64_t k = ((2 * index + 1 + int64_t{channel} * (1 << 19)) % (1 << 24)) - (1 << 23);
    return static_cast<int32_t>(k);
}

class RampClient : public HalClient {
public:
    void hal_synchronised(const HalLayout& layout) override;
    void hal_input(const HalCycle& cycle, uint32_t stream, const float* samples,
                   uint32_t channels) override;
    void hal_output(const HalCycle& cycle, uint32_t stream, float* samples,
                    uint32_t channels) override;

    // Recorded 24-bit values by input channel.
    std::vector<std::vector<int32_t>> recorded;
    int64_t played_frames = 0;
    uint64_t synchronisations = 0;

private:
    HalLayout layout_{};
};

// One run of recorded frames that follows the ramp at a constant offset.
struct RampSegment {
    int64_t first_frame; // recorded index of the segment's first frame
    int64_t frames;
    int64_t offset; // recorded index - ramp index
};

struct RampCheck {
    std::vector<RampSegment> segments;
    int64_t silent_frames = 0;      // frames that are 0 on every channel
    int64_t mismatched_samples = 0; // samples that follow neither the ramp nor silence
};

// Splits a recording of `channels` channels into silence and ramp segments: a non-silent frame
// whose channel 0 value is a ramp value gives its ramp index; a frame whose every channel
// matches the index its predecessor implies continues the segment, any other non-silent frame
// counts its mismatching samples and starts a new segment.
RampCheck CheckRamp(const std::vector<std::vector<int32_t>>& recorded);

} // namespace audio_test
