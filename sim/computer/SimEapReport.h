// The "eap" entry of a device in the report's "bus.devices": what the host did with the
// device's EAP area.
//   {"present" (the device has the area), "requests" (requests to byte 0x200000 of its space
//    and up, with or without an area), "writes" (accepted write requests), "commands" (every
//    command quadlet written, in order, "0x%08x"), "stores" (store commands run),
//    "coefficients" (rows by mixer output), "modes": per rate mode {"routes" ("%04x" words),
//    "streams": {"tx", "rx"} (audio channels per entry)}}.
// Without an area only "present" and "requests".
//
// Threads: the thread that drives the computer, while it is not being run.
#pragma once

#include "sim/device/SimDevice.h"

#include <nlohmann/json.hpp>

namespace olbin::sim {

nlohmann::ordered_json eap_report(const SimDevice& device);

} // namespace olbin::sim
