// The report section of the driver and its devices:
//   "interface_ready": the driver's interface-ready word (1 settled, 0 change pending);
//   "devices": per occupied slot, in slot order, {"slot", "guid" (16 hex digits), "state"
//     (DEVICE_STATE), "nickname", "node" (node number), "generation" (bus generation of the
//     slot's last population), "claimed"}.
// "claimed" is judged from the simulated device's own owner register: true when it holds this
// computer's notification address for the slot (the local node's current id with the slot's
// address), false otherwise, also when the device is no longer on the bus.
//
// Threads: the thread that drives the computer, while it is not being run.
#pragma once

#include "sim/computer/SimDriverState.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace olbin::sim {

class SimComputer;

// The "claimed" rule: `owner_address` is the device's register (unset when the device is not
// plugged), `local_node_id` the id of the computer's local node on the device's bus.
bool is_claimed(const SimDriverSlot& slot, std::optional<uint64_t> owner_address,
                uint16_t local_node_id);

// "0a0b0c0000401001".
std::string guid_text(uint64_t guid);

// Adds "interface_ready" and "devices" (SimReport section).
void add_driver_report(SimComputer& computer, nlohmann::ordered_json& report);

} // namespace olbin::sim
