// What a simulated device's EAP area holds when it powers up: the `eap` object of a device
// description (sim/README.md). Every field has a default, so a device with the "eap" flag and
// no `eap` object gets the standard area: 16 mixer outputs of 18 inputs, 64 routes, two
// transmitters and four receivers, a 2 ms command.
//
// Per rate mode the router and the stream configuration may be given; a mode left out takes
// the device's own entries (SimEapArea builds those defaults). A plain value, read on the
// caller's thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace olbin::sim {

// One entry of a stream configuration block: audio channels, MIDI ports, the channel names
// (each followed by a backslash in the block) and the AC-3 capability word.
struct SimEapStreamEntry {
    uint32_t audio = 0;
    uint32_t midi = 0;
    std::vector<std::string> names;
    uint32_t ac3_caps = 0;
};

struct SimEapStreams {
    std::vector<SimEapStreamEntry> tx;
    std::vector<SimEapStreamEntry> rx;
};

struct SimEapMode {
    std::optional<std::vector<uint32_t>> routes;
    std::optional<SimEapStreams> streams;
};

struct SimEapDescription {
    // Bounds of what the area can lay out: a mode's router block and its stream block share
    // the mode's 0x2000 bytes of the current configuration.
    static constexpr uint32_t kMaxRoutes = 1023;
    static constexpr uint32_t kMaxStreamEntries = 15;
    static constexpr uint32_t kMaxMixerSide = 255;
    static constexpr uint32_t kMaxCapsQuadlets = 16;
    static constexpr uint32_t kMaxWords = 8192;
    static constexpr int64_t kMaxCommandMs = 3'600'000;

    uint32_t caps_quadlets = 4;
    uint32_t most_routes = 64;
    uint32_t router_kind = 1;
    uint32_t mixer_kind = 1;
    uint32_t mixer_inputs = 18;
    uint32_t mixer_outputs = 16;
    bool streams = true;
    uint32_t most_tx = 2;
    uint32_t most_rx = 4;
    uint32_t mixer_status = 0;
    // Rows by mixer output, values by input; missing values are 0.
    std::vector<std::vector<uint32_t>> coefficients;
    std::vector<uint32_t> standalone = std::vector<uint32_t>(16, 0);
    // 0: the section table has 16 quadlets and the area no application space.
    uint32_t app_space_words = 8;
    std::array<SimEapMode, 3> modes;
    std::chrono::milliseconds command = std::chrono::milliseconds(2);

    // Throws SimDescriptionError naming the field.
    void validate() const;

    // Reads the `eap` object; `path` names it in errors. The result is validated.
    static SimEapDescription from_json(const nlohmann::json& value, const std::string& path);
};

} // namespace olbin::sim
