// The pins of `olbin-simctl pin-peaks GUID I=V...`: each holds peak I of a device's EAP area at
// level V (0 to 4095), or with V "off" lets it follow the audio again. Read by olbin-simctl to
// refuse wrong arguments before it asks, and by the simulated computer, which applies them.
// Header-only: both sides include it without linking each other's libraries.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olbin::sim {

struct SimPeakPin {
    uint32_t peak = 0;
    std::optional<uint32_t> level;  // nullopt: follow the audio
};

inline constexpr uint32_t kMaxPinnedLevel = 4095;

// The pins of `text`, blank-separated "I=V" words; nullopt with `error` set for a wrong word.
inline std::optional<std::vector<SimPeakPin>> parse_peak_pins(std::string_view text,
                                                              std::string& error) {
    const auto number = [](std::string_view digits, uint32_t& out) {
        const char* end = digits.data() + digits.size();
        const auto [ptr, ec] = std::from_chars(digits.data(), end, out);
        return !digits.empty() && ec == std::errc() && ptr == end;
    };
    std::vector<SimPeakPin> pins;
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        const size_t end = std::min(text.find(' ', pos), text.size());
        const std::string_view word = text.substr(pos, end - pos);
        pos = end;
        const size_t equals = word.find('=');
        SimPeakPin pin;
        uint32_t level = 0;
        if (equals == std::string_view::npos || !number(word.substr(0, equals), pin.peak)) {
            error = "\"" + std::string(word) + "\" is not I=V with a peak index I";
            return std::nullopt;
        }
        const std::string_view value = word.substr(equals + 1);
        if (value != "off") {
            if (!number(value, level) || level > kMaxPinnedLevel) {
                error = "\"" + std::string(word) + "\": V must be 0 to 4095 or off";
                return std::nullopt;
            }
            pin.level = level;
        }
        pins.push_back(pin);
    }
    if (pins.empty()) {
        error = "no I=V given";
        return std::nullopt;
    }
    return pins;
}

} // namespace olbin::sim
