// What the socket server needs of the simulated computer for simulator control requests:
// plug a device described by a file, unplug one by GUID, reset the bus, replace a device's
// fault options, pin a device's EAP peaks. olbin-simhost implements it. Calls run on a simulated thread of the server
// (the client's session thread).
#pragma once

#include "platform/kernel/IOReturn.h"

#include <cstdint>
#include <string>

namespace olbin::sim {

// The outcome of one request: a status, and a text a person can read (why it failed, or what
// was done).
struct SimControlResult {
    IOReturn status = kIOReturnSuccess;
    std::string message;
};

class SimulatorControl {
public:
    virtual ~SimulatorControl() = default;

    virtual SimControlResult plug(const std::string& description_path) = 0;
    virtual SimControlResult unplug(uint64_t guid) = 0;
    virtual SimControlResult bus_reset() = 0;
    // `faults_json`: the "faults" object of a device description.
    virtual SimControlResult set_device_faults(uint64_t guid, const std::string& faults_json) = 0;
    // Terminates every service of the driver as unloading would; matches it again.
    virtual SimControlResult driver_stop() = 0;
    virtual SimControlResult driver_start() = 0;
    // `pins`: blank-separated "I=V" words holding EAP peak I at V, or "off" (SimPeakPins.h).
    virtual SimControlResult pin_peaks(uint64_t guid, const std::string& pins) = 0;
};

} // namespace olbin::sim
