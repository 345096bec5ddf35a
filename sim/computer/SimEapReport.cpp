/*
 * Builds the JSON of a device's EAP area from the counters, command log, mixer coefficients and
 * per-mode routes and streams that the device and its area keep. It only reads them, and a device
 * without an area gets just the first two keys.
 */
#include "sim/computer/SimEapReport.h"

#include <cstdio>
#include <string>

namespace olbin::sim {

namespace {

// `format` must take exactly one unsigned value. The buffer holds 15 characters and a terminator,
// and "0x%08x" uses ten of them.
std::string hex(const char* format, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

nlohmann::ordered_json audio_counts(const std::vector<SimEapStreamEntry>& entries) {
    nlohmann::ordered_json counts = nlohmann::ordered_json::array();
    for (const SimEapStreamEntry& entry : entries) {
        counts.push_back(entry.audio);
    }
    return counts;
}

} // namespace

nlohmann::ordered_json eap_report(const SimDevice& device) {
    const SimEapArea* area = device.eap_area();
    nlohmann::ordered_json report = {{"present", area != nullptr},
                                     {"requests", device.eap_requests()}};
    // The request count is already in the report, so requests to a device without an area still
    // show.
    if (area == nullptr) {
        return report;
    }
    report["writes"] = area->accepted_writes();
    nlohmann::ordered_json commands = nlohmann::ordered_json::array();
    for (const uint32_t command : area->commands()) {
        commands.push_back(hex("0x%08x", command));
    }
    report["commands"] = std::move(commands);
    report["stores"] = area->stores();
    const SimEapDescription& d = area->description();
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    // Outputs form the outer loop: with 2 outputs and 3 inputs the result is two rows of three,
    // and rows[1][2] is coefficient(1, 2).
    for (uint32_t o = 0; o < d.mixer_outputs; ++o) {
        nlohmann::ordered_json row = nlohmann::ordered_json::array();
        for (uint32_t i = 0; i < d.mixer_inputs; ++i) {
            row.push_back(area->coefficient(o, i));
        }
        rows.push_back(std::move(row));
    }
    report["coefficients"] = std::move(rows);
    nlohmann::ordered_json modes = nlohmann::ordered_json::array();
    // The modes carry no name in the JSON, so this order is their only key: index 0 is low, 1 mid,
    // 2 high.
    for (const SimRateMode mode : {SimRateMode::low, SimRateMode::mid, SimRateMode::high}) {
        nlohmann::ordered_json routes = nlohmann::ordered_json::array();
        for (const uint32_t word : area->routes(mode)) {
            routes.push_back(hex("%04x", word));
        }
        const SimEapStreams streams = area->streams(mode);
        modes.push_back(
            {{"routes", std::move(routes)},
             {"streams", {{"tx", audio_counts(streams.tx)}, {"rx", audio_counts(streams.rx)}}}});
    }
    report["modes"] = std::move(modes);
    return report;
}

} // namespace olbin::sim
