// The check of a recording against the ramp (SimRamp.h), frame by frame as it is recorded.
//
// The recording falls into segments: a segment ends where frames are excluded (the streams
// stopped and have not been ready for long enough yet) and where the player starts its ramp
// again (a new synchronisation); excluded frames belong to no segment. Within a segment the
// offset (recorded frame - ramp frame) is constant: the first frame that is not silence on
// every channel sets it from the ramp frame its first non-zero sample names. Each sample of the
// segment is then compared with what that offset implies: the ramp, or silence for recorded
// frames before the ramp's frame 0 came back. A frame before the offset is known must be
// silent; its non-zero samples are mismatches, as are all of a frame whose first non-zero
// sample is no ramp value.
//
// Recorded channel n carries ramp channel n; recorded channels from `ramp_channels` on (more
// inputs than the player had outputs) carry silence.
//
// Channels can also be left out of some frames while the rest are compared: those of a device
// that has not locked to the bus's clock yet carry nothing to compare. Their samples are
// neither compared nor used to find the offset; such frames count as unlocked frames.
//
// Plain value type; not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace olbin::sim {

struct SimRampSegment {
    uint64_t first_frame = 0; // recorded frame the segment starts at
    uint64_t frames = 0;
    // Recorded frame - ramp frame; none while the segment held only silence.
    std::optional<int64_t> offset;
    uint64_t mismatched_samples = 0;
};

struct SimRampResult {
    std::vector<SimRampSegment> segments;
    uint64_t compared_frames = 0;
    uint64_t mismatched_samples = 0;
    uint64_t excluded_frames = 0;
    // Compared frames in which some channels were left out.
    uint64_t unlocked_frames = 0;
    // The first segment's offset that is known.
    std::optional<int64_t> offset() const;
};

class SimRampComparator {
public:
    SimRampComparator(uint32_t channels, uint32_t ramp_channels)
        : channels_(channels), ramp_channels_(ramp_channels) {}

    uint32_t channels() const { return channels_; }
    uint32_t ramp_channels() const { return ramp_channels_; }
    // The next frame starts a new segment (the player's ramp starts at frame 0 again).
    void begin_segment() { in_segment_ = false; }
    // The next recorded frames, `channels` samples each, interleaved; a partial frame at the
    // end is ignored. Excluded frames are counted and end the segment. `left_out`, when not
    // empty, holds one flag per channel: the channels whose samples these frames leave out.
    void add(std::span<const int32_t> samples, bool excluded,
             std::span<const uint8_t> left_out = {});

    const SimRampResult& result() const { return result_; }

private:
    void compare(const int32_t* frame, uint64_t recorded_frame, std::span<const uint8_t> left_out,
                 SimRampSegment& segment);

    uint32_t channels_;
    uint32_t ramp_channels_;
    bool in_segment_ = false;
    uint64_t recorded_frames_ = 0;
    SimRampResult result_;
};

} // namespace olbin::sim
