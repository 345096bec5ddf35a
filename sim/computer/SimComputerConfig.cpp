/*
 * Turns configuration text into a SimComputerConfig: from_file reads the whole file for from_text,
 * which parses it and hands the tree to from_json for checking. There the tree is read twice: a
 * copy stripped of its "streaming" objects goes to the device descriptions, the untouched original
 * to the reader of the top-level keys. Errors in the content gain the configuration's name in
 * from_text, so from_json names just the field.
 */
#include "sim/computer/SimComputerConfig.h"

#include "platform/firewire/FireWireBus.h"
#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimJsonReader.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

namespace olbin::sim {

namespace {

// A configuration nests five or six levels; the bound keeps the recursive copy in from_json
// off the end of the stack whatever a file holds.
constexpr int kMaxNesting = 32;

} // namespace

SimStreamOptions take_streaming_options(nlohmann::json& entry, const std::string& path) {
    if (!entry.is_object() || !entry.contains("streaming")) {
        return {};
    }
    // Moved out before the erase, which destroys the member; the entry then has no "streaming" key
    // left for the device description to meet.
    const nlohmann::json streaming = std::move(entry["streaming"]);
    entry.erase("streaming");
    return SimStreamOptions::from_json(streaming, path + ".streaming");
}

SimComputerConfig SimComputerConfig::from_json(const nlohmann::json& config) {
    SimComputerConfig out;
    // The devices' "streaming" objects belong to the computer, the rest of each entry to the
    // device.
    nlohmann::json descriptions = config;
    std::vector<SimStreamOptions> streaming;
    if (descriptions.is_object() && descriptions.contains("devices") &&
        descriptions["devices"].is_array()) {
        nlohmann::json& list = descriptions["devices"];
        // Every element adds one item, defaults included, so streaming[i] keeps belonging to
        // devices[i].
        for (size_t i = 0; i < list.size(); ++i) {
            streaming.push_back(
                take_streaming_options(list[i], "devices[" + std::to_string(i) + "]"));
        }
    }
    out.devices = SimDeviceDescription::list_from_json(descriptions);
    out.streaming = std::move(streaming);
    SimJsonReader reader(config, "configuration");
    // The answer is dropped: the call tells the reader that "devices" is a known key before
    // check_no_unknown_keys runs.
    reader.has("devices");
    const bool given = reader.has("controllers");
    const uint32_t limit =
        given ? static_cast<uint32_t>(reader.integer("controllers", 1, kMaxControllers))
              : kMaxControllers;
    // Without "controllers", devices may name 0 to 7 and the count follows from them: devices on 0
    // and 2 make needed 3, so controller 1 exists with an empty bus. No devices leave one
    // controller. A given count wins even when fewer are used.
    uint32_t needed = 1;
    std::vector<size_t> on_bus(limit, 0);
    for (size_t i = 0; i < out.devices.size(); ++i) {
        const uint32_t controller = out.devices[i].controller;
        if (controller >= limit) {
            throw SimDescriptionError(
                "devices[" + std::to_string(i) + "].controller: " + std::to_string(controller) +
                " is not one of the " + std::to_string(limit) + " controllers");
        }
        // The controller's local node takes one of a bus's node numbers.
        if (++on_bus[controller] > firewire::kFireWireMaxNodes - 1) {
            throw SimDescriptionError("devices[" + std::to_string(i) + "]: at most " +
                                      std::to_string(firewire::kFireWireMaxNodes - 1) +
                                      " devices fit on the bus of controller " +
                                      std::to_string(controller));
        }
        needed = std::max(needed, controller + 1);
    }
    out.controllers = given ? limit : needed;
    out.seed = reader.integer_or("seed", SimRandom::kDefaultSeed, 0, UINT64_MAX);
    reader.check_no_unknown_keys();
    return out;
}

SimComputerConfig SimComputerConfig::from_text(const std::string& text, const std::string& name) {
    nlohmann::json config;
    try {
        config = nlohmann::json::parse(
            text, [&name](int depth, nlohmann::json::parse_event_t, const nlohmann::json&) {
                // Throwing from the callback stops the parse before a deep tree is built; depth 32
                // still passes, 33 does not.
                if (depth > kMaxNesting) {
                    throw SimDescriptionError(name + ": nests deeper than " +
                                              std::to_string(kMaxNesting) + " levels");
                }
                return true;
            });
    } catch (const nlohmann::json::exception& error) {
        // A syntax error, or a number too large for a double (out_of_range).
        throw SimDescriptionError(name + ": not valid JSON: " + error.what());
    }
    // Kept apart from the parse, whose messages already start with the name. A field error
    // becomes, for example, "run.json: devices[0].controller: 2 is not one of the 2 controllers".
    try {
        return from_json(config);
    } catch (const SimDescriptionError& error) {
        throw SimDescriptionError(name + ": " + error.what());
    }
}

SimComputerConfig SimComputerConfig::from_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw SimDescriptionError(path + ": cannot be read");
    }
    std::stringstream text;
    // An empty file gives an empty string, which the parser rejects as not valid JSON.
    text << file.rdbuf();
    return from_text(text.str(), path);
}

} // namespace olbin::sim
