// What one simulated computer is made of, read from a configuration file (sim/configs/*.json,
// format in sim/README.md): how many FireWire controllers it has, each with its own bus, and the
// devices plugged in at start, each on the controller its description names and streaming as
// its entry's "streaming" object says.
//
// A plain value; read on the caller's thread. Errors are SimDescriptionError naming the file and
// the field.
#pragma once

#include "sim/device/SimDeviceDescription.h"
#include "sim/device/SimStreamOptions.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace olbin::sim {

struct SimComputerConfig {
    // Enough for a machine with a controller per slot of the driver and then some; a bound, so
    // a typing slip cannot ask for thousands of buses.
    static constexpr uint32_t kMaxControllers = 8;

    // FireWire controllers, each with its own bus: 1 + the highest `controller` of the devices
    // unless the file says more.
    uint32_t controllers = 1;
    std::vector<SimDeviceDescription> devices;
    // How each of `devices` streams, in the same order.
    std::vector<SimStreamOptions> streaming;
    // Seeds every random draw of the run (SimRandom); a run repeats exactly with the same one.
    uint64_t seed = SimRandom::kDefaultSeed;

    // {"devices": [...], "controllers": N, "seed": S}; unknown top-level keys are errors.
    static SimComputerConfig from_json(const nlohmann::json& config);
    // Parses the text of a configuration and reads it; the messages start with `name` (the
    // file's path). Text that is not JSON, or nests deeper than any configuration does, is a
    // SimDescriptionError too.
    static SimComputerConfig from_text(const std::string& text, const std::string& name);
    // Reads the file and parses it as from_text does.
    static SimComputerConfig from_file(const std::string& path);
};

// Takes the "streaming" object out of a device entry, which is then a plain device description,
// and reads it (SimStreamOptions::from_json); the defaults when there is none. `path` names the
// entry in errors ("devices[0]"). An entry that is not an object is left to the description.
SimStreamOptions take_streaming_options(nlohmann::json& entry, const std::string& path);

} // namespace olbin::sim
