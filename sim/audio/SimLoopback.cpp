/*
 * Delays audio through one ring of frames per receiver. Receiver::write_frames stores each frame
 * with a tag, and Transmitter::read_frames asks rendered() for the frame delay_ earlier, where the
 * tag tells whether the slot still holds it. Rings are addressed by absolute frame number, so no
 * read or write position is shared. Until set_layout has run, the receivers carry no channels and
 * everything reads as silence.
 */
#include "sim/audio/SimLoopback.h"

#include "sim/device/SimAssert.h"

#include <algorithm>
#include <bit>

namespace olbin::sim {

// The capacity is rounded up to a power of two so that a mask finds the slot: a delay of 1000
// needs 17384 frames and gets 32768.
SimLoopback::SimLoopback(std::span<const uint32_t> receiver_channels, size_t transmitter_count,
                         uint32_t delay_frames)
    : delay_(delay_frames), capacity_(std::bit_ceil(uint64_t{delay_frames} + kLeadFrames)),
      receivers_(receiver_channels.size()), transmitters_(transmitter_count) {
    OLBIN_SIM_ASSERT(delay_frames <= kMaxDelayFrames);
    for (size_t e = 0; e < receivers_.size(); ++e) {
        Receiver& r = receivers_[e];
        r.owner = this;
        r.widest = receiver_channels[e];
        r.samples.assign(capacity_ * r.widest, 0);
        r.tags.assign(capacity_, 0);
    }
    for (Transmitter& t : transmitters_) {
        t.owner = this;
    }
}

void SimLoopback::set_layout(std::span<const uint32_t> receiver_channels,
                             std::span<const uint32_t> transmitter_channels) {
    uint32_t first = 0;
    for (size_t e = 0; e < receivers_.size(); ++e) {
        Receiver& r = receivers_[e];
        // Capped at the row width of the ring, which keeps the index in rendered() inside the row.
        // Receivers of 8 and 4 channels start at 0 and 8, so device channel 9 is channel 1 of the
        // second.
        r.channels = e < receiver_channels.size() ? std::min(receiver_channels[e], r.widest) : 0;
        r.first = first;
        first += r.channels;
    }
    first = 0;
    for (size_t e = 0; e < transmitters_.size(); ++e) {
        transmitters_[e].first = first;
        first += e < transmitter_channels.size() ? transmitter_channels[e] : 0;
    }
}

void SimLoopback::clear() {
    for (Receiver& r : receivers_) {
        // Clearing the tags is enough; samples without a matching tag are not played.
        std::fill(r.tags.begin(), r.tags.end(), 0);
    }
}

void SimLoopback::Receiver::write_frames(uint64_t first_frame, uint32_t stream_channels,
                                         std::span<const int32_t> in) {
    if (stream_channels == 0) {
        return;
    }
    const uint32_t kept = std::min(stream_channels, widest);
    const size_t frames = in.size() / stream_channels;
    for (size_t f = 0; f < frames; ++f) {
        const uint64_t frame = first_frame + f;
        const uint64_t slot = frame & (owner->capacity_ - 1);
        std::copy_n(in.begin() + f * stream_channels, kept, samples.begin() + slot * widest);
        // With a capacity of 32768, frame 32773 replaces frame 5 in slot 5; a later read of frame
        // 5 expects tag 6, finds 32774 and returns silence.
        tags[slot] = frame + 1;
    }
}

int32_t SimLoopback::rendered(uint64_t frame, uint32_t channel) const {
    for (const Receiver& r : receivers_) {
        if (channel < r.first || channel >= r.first + r.channels) {
            continue;
        }
        const uint64_t slot = frame & (capacity_ - 1);
        return r.tags[slot] == frame + 1 ? r.samples[slot * r.widest + (channel - r.first)] : 0;
    }
    return 0;
}

void SimLoopback::Transmitter::read_frames(uint64_t first_frame, uint32_t channels,
                                           std::span<int32_t> out) {
    if (channels == 0) {
        return;
    }
    const size_t frames = out.size() / channels;
    for (size_t f = 0; f < frames; ++f) {
        const uint64_t frame = first_frame + f;
        for (uint32_t c = 0; c < channels; ++c) {
            // The comparison keeps the unsigned subtraction from wrapping: with a delay of 1000,
            // frame 999 is silent and frame 1000 plays frame 0.
            out[f * channels + c] =
                frame < owner->delay_ ? 0 : owner->rendered(frame - owner->delay_, first + c);
        }
    }
}

} // namespace olbin::sim
