// The peak meters of a simulated EAP device and the part of its router and mixer they need:
// one peak per route of the current rate mode's router, the highest level of the route's
// source since that peak was last taken.
//
// Route words: bits 8-15 the source, bits 0-7 the destination.
//   0x00 + c, 0x40 + c (c < 32): as source the device's input c (channel c of what it
//     transmits, numbered across its transmitter entries), as destination its output c;
//   0xb0 + c (c < 32): as source the host's channel c (what its receivers render, numbered
//     across the receiver entries), as destination channel c to the host;
//   0x20 + i (i < 32): as destination mixer input i, as source mixer output i;
//   anything else is silent.
// Mixer output i = sum over inputs j of coefficient[i][j] / 0x4000 x mixer input j, mixer input
// j being the sum of the device inputs and host channels routed to 0x20 + j (a mixer output
// routed back into the mixer adds nothing). A mixer output is computed only while a route
// reads it. A level is |sample| >> 11 (24-bit samples, so 0 to 4095).
//
// Sources arrive one stream block at a time; a mixer input that sums channels of several
// streams uses the latest sample of each.
//
// Threads: set_plan from the device's context; the sample calls from the bus's per-cycle event.
// The two never run at once (one simulated context runs at a time). The sample calls allocate
// nothing: every list is sized when the meters are built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace olbin::sim {

class SimEapMeters {
public:
    static constexpr uint32_t kChannelCodes = 32;
    static constexpr uint32_t kLevelShift = 11;
    static constexpr uint32_t kMaxLevel = 4095;
    static constexpr uint32_t kUnityCoefficient = 0x4000;

    SimEapMeters(uint32_t most_routes, uint32_t mixer_inputs, uint32_t mixer_outputs);

    // Takes the current mode's routes and the coefficients (row by output, `mixer_inputs`
    // values a row). Peaks of routes whose source changed start again from 0.
    void set_plan(std::span<const uint32_t> routes, std::span<const uint32_t> coefficients);

    // Frames of `channels` interleaved samples; channel n of the block is code first + n.
    void device_inputs(uint32_t first, uint32_t channels, std::span<const int32_t> frames);
    void host_channels(uint32_t first, uint32_t channels, std::span<const int32_t> frames);

    // The peak level of route `route` since the last take (0 for a route past the router's
    // count or with a silent source); starts it again from 0. A pinned route reads its pinned
    // level instead.
    uint32_t take_peak(uint32_t route);

    // Holds the peak of `route` (below the most routes) at `level` (at most kMaxLevel), or with
    // nullopt lets it follow the audio again.
    void pin_peak(uint32_t route, std::optional<uint32_t> level);
    uint32_t most_routes() const { return most_routes_; }

private:
    // Source ids: device input c = c, host channel c = 32 + c, mixer output i = 64 + i.
    static constexpr uint32_t kHostBase = kChannelCodes;
    static constexpr uint32_t kMixerBase = 2 * kChannelCodes;
    static constexpr uint32_t kSilent = UINT32_MAX;
    static constexpr uint32_t kNotPinned = UINT32_MAX;

    uint32_t source_of(uint32_t route_word) const;
    void take(uint32_t kind_base, uint32_t first, uint32_t channels,
              std::span<const int32_t> frames);
    void raise(uint32_t source, uint32_t level);
    // One instant through the mixer: each read output's magnitude raises `largest`, by the
    // position of the output in read_outputs_.
    void run_mixer(std::array<uint64_t, kChannelCodes>& largest);

    uint32_t most_routes_;
    uint32_t inputs_;
    uint32_t outputs_;
    std::vector<uint32_t> peaks_;        // by route
    std::vector<uint32_t> pinned_;       // by route: the pinned level, or kNotPinned
    std::vector<uint32_t> route_source_; // by route
    // Routes by source, as offsets into routes_by_source_ (one past the last source too).
    std::vector<uint32_t> source_first_;
    std::vector<uint32_t> routes_by_source_;
    // Sources summed into each mixer input, likewise.
    std::vector<uint32_t> input_first_;
    std::vector<uint32_t> input_sources_;
    // Sources that feed some mixer input.
    std::vector<uint8_t> feeds_mixer_;
    // The read mixer outputs, each with its non-zero coefficients {input, coefficient}.
    std::vector<uint32_t> read_outputs_;
    std::vector<uint32_t> output_first_;
    std::vector<std::pair<uint32_t, uint32_t>> output_terms_;
    std::vector<int64_t> mixer_in_;
    std::array<int32_t, 2 * kChannelCodes> latest_{};
};

} // namespace olbin::sim
