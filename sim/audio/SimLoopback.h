// A device's audio loopback: what its receivers render goes back out of its transmitters,
// channel for channel, `delay_frames` device frames later.
//
// Channels are numbered across the device: the receivers' channels in entry order, likewise
// the transmitters'; transmitter channel n carries receiver channel n, or silence where the
// receivers have no such channel. A frame the receivers never rendered (before their stream
// was placed, or lost in a DBC gap) comes back as silence, as does one older than the ring
// holds.
//
// Frames are the device's sample-clock frames, as receivers (placed on the clock) write them
// and transmitters read them; a new clock numbers its frames afresh, so the device clears the
// loopback when its clock starts again.
//
// Threads: construction, set_layout and clear in the device's context; the sinks and sources
// from the bus's per-cycle inline event. Storage is sized at construction: nothing allocates
// per packet.
#pragma once

#include "sim/device/SimSampleHooks.h"

#include <cstdint>
#include <span>
#include <vector>

namespace olbin::sim {

class SimLoopback {
public:
    static constexpr uint32_t kMaxDelayFrames = 65536;
    // Frames a receiver may render ahead of what the transmitters read (the host's
    // presentation lead), beyond the delay.
    static constexpr uint32_t kLeadFrames = 16384;

    // `receiver_channels`: the widest audio channel count of each receiver entry. The delay is
    // at most kMaxDelayFrames.
    SimLoopback(std::span<const uint32_t> receiver_channels, size_t transmitter_count,
                uint32_t delay_frames);
    SimLoopback(const SimLoopback&) = delete;
    SimLoopback& operator=(const SimLoopback&) = delete;

    uint32_t delay_frames() const { return delay_; }

    // The audio channels each receiver and transmitter entry carries now (entries past a list's
    // end carry none).
    void set_layout(std::span<const uint32_t> receiver_channels,
                    std::span<const uint32_t> transmitter_channels);
    // Forgets every rendered frame.
    void clear();

    // The sink of receiver entry `entry`, the source of transmitter entry `entry`.
    SimSampleSink& sink(size_t entry) { return receivers_.at(entry); }
    SimSampleSource& source(size_t entry) { return transmitters_.at(entry); }

private:
    struct Receiver : SimSampleSink {
        SimLoopback* owner = nullptr;
        uint32_t widest = 0;
        uint32_t channels = 0;        // now
        uint32_t first = 0;           // its first device-wide channel
        std::vector<int32_t> samples; // ring: capacity x widest
        std::vector<uint64_t> tags;   // frame + 1 of each ring slot, 0 = nothing
        void write_frames(uint64_t first_frame, uint32_t channels,
                          std::span<const int32_t> in) override;
    };
    struct Transmitter : SimSampleSource {
        SimLoopback* owner = nullptr;
        uint32_t first = 0; // its first device-wide channel
        void read_frames(uint64_t first_frame, uint32_t channels, std::span<int32_t> out) override;
    };

    // Receiver channel `channel` (device-wide) of device frame `frame`, 0 when not rendered.
    int32_t rendered(uint64_t frame, uint32_t channel) const;

    const uint32_t delay_;
    const uint64_t capacity_; // frames, a power of two
    std::vector<Receiver> receivers_;
    std::vector<Transmitter> transmitters_;
};

} // namespace olbin::sim
