/*
 * Generates a known signal for the HAL to play, stores what comes back, and works out where the
 * recording follows that signal. Synchronising saves the stream layout, which the input and output
 * callbacks use to turn a stream and channel into one running channel number, so it must come
 * before them. CheckRamp then needs only the recording, since each sample's value reveals its own
 * ramp index.
 */
#include "tests/platform/audio/RampClient.h"

#include <cmath>

namespace audio_test {

void RampClient::hal_synchronised(const HalLayout& layout) {
    layout_ = layout;
    ++synchronisations;
    uint32_t inputs = 0;
    for (const HalStreamLayout& s : layout.inputs) {
        inputs += s.channels;
    }
    // Only ever grows, so recordings made before a re-synchronisation are kept and new frames are
    // appended to them.
    recorded.resize(std::max<size_t>(recorded.size(), inputs));
}

void RampClient::hal_input(const HalCycle& cycle, uint32_t stream, const float* samples,
                           uint32_t channels) {
    uint32_t first = 0;
    for (uint32_t s = 0; s < stream; ++s) {
        first += layout_.inputs[s].channels;
    }
    for (uint32_t f = 0; f < cycle.frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            recorded[first + c].push_back(
                static_cast<int32_t>(std::lround(samples[f * channels + c] * 8388608.0)));
        }
    }
}

void RampClient::hal_output(const HalCycle& cycle, uint32_t stream, float* samples,
                            uint32_t channels) {
    uint32_t first = 0;
    for (uint32_t s = 0; s < stream; ++s) {
        first += layout_.outputs[s].channels;
    }
    for (uint32_t f = 0; f < cycle.frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            samples[f * channels + c] =
                static_cast<float>(RampValue(played_frames + f, first + c) / 8388608.0);
        }
    }
    // The index advances after the last output stream, so all streams of a cycle play the same
    // ramp frames.
    if (stream + 1 == layout_.outputs.size()) {
        played_frames += cycle.frames;
    }
}

RampCheck CheckRamp(const std::vector<std::vector<int32_t>>& recorded) {
    RampCheck check;
    if (recorded.empty()) {
        return check;
    }
    // Channel 0 sets the length, so every other channel must hold at least as many frames.
    const int64_t frames = static_cast<int64_t>(recorded[0].size());
    const uint32_t channels = static_cast<uint32_t>(recorded.size());
    bool inSegment = false;
    for (int64_t f = 0; f < frames; ++f) {
        bool silent = true;
        for (uint32_t c = 0; c < channels; ++c) {
            silent = silent && recorded[c][f] == 0;
        }
        if (silent) {
            ++check.silent_frames;
            inSegment = false;
            continue;
        }
        if (inSegment) {
            const int64_t index = f - check.segments.back().offset;
            uint32_t wrong = 0;
            for (uint32_t c = 0; c < channels; ++c) {
                wrong += recorded[c][f] != RampValue(index, c) ? 1 : 0;
            }
            if (wrong == 0) {
                ++check.segments.back().frames;
                continue;
            }
            // A frame that breaks the run falls through and opens the next segment from its own
            // channel 0 value.
            check.mismatched_samples += wrong;
        }
        // Ramp index of channel 0's value: k = 2i + 1 - 2^23 modulo 2^24.
        const int64_t k = recorded[0][f];
        // Undoes RampValue for channel 0; the second modulo keeps the result non-negative. A value
        // of -8388597 gives twice = 10, so index 5, and at recorded frame 613 the offset is 608.
        // Indices repeat after 2^23 frames.
        const int64_t twice = ((k + (1 << 23) - 1) % (1 << 24) + (1 << 24)) % (1 << 24);
        const int64_t offset = f - twice / 2;
        for (uint32_t c = 1; c < channels; ++c) {
            check.mismatched_samples += recorded[c][f] != RampValue(f - offset, c) ? 1 : 0;
        }
        check.segments.push_back(RampSegment{f, 1, offset});
        inSegment = true;
    }
    return check;
}

} // namespace audio_test
