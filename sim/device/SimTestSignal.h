// The test signal a simulated device transmits when nothing else feeds a transmitter: on
// channel c a rising sawtooth over the full 24-bit range with a period of 4096 frames, shifted
// by c x 256 frames, so that every sample tells its frame and channel:
//   sample(frame, c) = ((frame + c x 256) mod 4096) x 4096 - 2^23.
// Stateless; any context.
#pragma once

#include "sim/device/SimSampleHooks.h"

namespace olbin::sim {

class SimTestSignal : public SimSampleSource {
public:
    static constexpr uint32_t kPeriodFrames = 4096;
    static constexpr uint32_t kChannelShiftFrames = 256;

    static int32_t sample(uint64_t frame, uint32_t channel);

    // ^SimSampleSource
    void read_frames(uint64_t first_frame, uint32_t channels, std::span<int32_t> out) override;
};

} // namespace olbin::sim
