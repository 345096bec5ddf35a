/*
 * Builds a computer configuration from JSON. from_file loads and parses the text, hands it to
 * from_json and puts the path in front of description errors. The number of controllers is either
 * given, and then bounds each device's controller index, or follows from the highest index in use.
 */
#include "sim/SimComputerConfig.h"

#include "sim/SimDescriptionError.h"
#include "sim/SimJsonReader.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace olbin::sim {

SimComputerConfig SimComputerConfig::from_json(const nlohmann::json& config) {
    SimComputerConfig out;
    out.devices = SimDeviceDescription::list_from_json(config);
    SimJsonReader reader(config, "configuration");
    // list_from_json has already read this key; asking for it here is what lets
    // check_no_unknown_keys below accept it.
    reader.has("devices");
    const bool given = reader.has("controllers");
    const uint32_t limit =
        given ? static_cast<uint32_t>(reader.integer("controllers", 1, kMaxControllers))
              : kMaxControllers;
    // Starts at 1, so a configuration without devices still gets one controller. Devices on
    // controllers 0 and 2 give 3.
    uint32_t needed = 1;
    for (size_t i = 0; i < out.devices.size(); ++i) {
        const uint32_t controller = out.devices[i].controller;
        if (controller >= limit) {
            throw SimDescriptionError(
                "devices[" + std::to_string(i) + "].controller: " + std::to_string(controller) +
                " is not one of the " + std::to_string(limit) + " controllers");
        }
        needed = std::max(needed, controller + 1);
    }
    out.controllers = given ? limit : needed;
    reader.check_no_unknown_keys();
    return out;
}

SimComputerConfig SimComputerConfig::from_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw SimDescriptionError(path + ": cannot be read");
    }
    std::stringstream text;
    text << file.rdbuf();
    nlohmann::json config;
    try {
        config = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::parse_error& error) {
        throw SimDescriptionError(path + ": not valid JSON: " + error.what());
    }
    try {
        return from_json(config);
    } catch (const SimDescriptionError& error) {
        throw SimDescriptionError(path + ": " + error.what());
    }
}

} // namespace olbin::sim
