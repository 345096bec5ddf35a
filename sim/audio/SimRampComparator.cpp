/*
 * Takes recorded frames in batches, sorts each batch into excluded or compared, and scores the
 * compared ones a frame at a time. add() keeps the running frame number and decides when a segment
 * opens; compare() charges mismatches to both that segment and the overall result. A segment and
 * its offset carry over between calls, so one segment may span many batches.
 */
#include "sim/audio/SimRampComparator.h"

#include "sim/audio/SimRamp.h"

namespace olbin::sim {

std::optional<int64_t> SimRampResult::offset() const {
    for (const SimRampSegment& s : segments) {
        if (s.offset) {
            return s.offset;
        }
    }
    return std::nullopt;
}

void SimRampComparator::add(std::span<const int32_t> samples, bool excluded,
                            std::span<const uint8_t> left_out) {
    if (channels_ == 0) {
        return;
    }
    const uint64_t frames = samples.size() / channels_;
    // The frame number still advances here, so later segments and offsets stay in the recording's
    // own numbering.
    if (excluded) {
        result_.excluded_frames += frames;
        recorded_frames_ += frames;
        in_segment_ = false;
        return;
    }
    // Opening the segment only when a frame arrives keeps repeated begin_segment() calls and empty
    // input from leaving empty segments.
    if (!in_segment_ && frames > 0) {
        result_.segments.push_back(SimRampSegment{recorded_frames_, 0, std::nullopt, 0});
        in_segment_ = true;
    }
    // A list of the wrong length counts as no list: every channel is then compared and no frame is
    // counted as unlocked.
    if (left_out.size() != channels_) {
        left_out = {};
    }
    for (uint64_t f = 0; f < frames; ++f) {
        compare(&samples[f * channels_], recorded_frames_ + f, left_out, result_.segments.back());
    }
    recorded_frames_ += frames;
    result_.compared_frames += frames;
    for (const uint8_t out : left_out) {
        if (out != 0) {
            result_.unlocked_frames += frames;
            break;
        }
    }
}

void SimRampComparator::compare(const int32_t* frame, uint64_t recorded_frame,
                                std::span<const uint8_t> left_out, SimRampSegment& segment) {
    ++segment.frames;
    const auto counts = [left_out](uint32_t c) { return left_out.empty() || left_out[c] == 0; };
    uint64_t wrong = 0;
    if (!segment.offset) {
        uint32_t first = 0;
        while (first < channels_ && (frame[first] == 0 || !counts(first))) {
            ++first;
        }
        if (first == channels_) {
            return;
        }
        const std::optional<uint64_t> ramp_frame =
            first < ramp_channels_ ? ramp_frame_of(frame[first], first) : std::nullopt;
        if (!ramp_frame) {
            for (uint32_t c = 0; c < channels_; ++c) {
                wrong += frame[c] != 0 && counts(c) ? 1 : 0;
            }
            segment.mismatched_samples += wrong;
            result_.mismatched_samples += wrong;
            return;
        }
        // Fixed until the segment ends: if recorded frame 1000 names ramp frame 40, the offset is
        // 960 and frame 1001 must hold ramp frame 41. This frame falls through, so its other
        // channels are checked too.
        segment.offset = int64_t(recorded_frame) - int64_t(*ramp_frame);
    }
    const int64_t ramp_frame = int64_t(recorded_frame) - *segment.offset;
    for (uint32_t c = 0; c < channels_; ++c) {
        if (!counts(c)) {
            continue;
        }
        const int32_t expected =
            ramp_frame < 0 || c >= ramp_channels_ ? 0 : ramp_sample(uint64_t(ramp_frame), c);
        wrong += frame[c] != expected ? 1 : 0;
    }
    segment.mismatched_samples += wrong;
    result_.mismatched_samples += wrong;
}

} // namespace olbin::sim
