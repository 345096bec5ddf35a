// The report keys of one device's flash loader, added to its entry of "bus.devices":
//   "flash": {"images": in flash order {"name", "flash_address", "length", "memory_address",
//     "entry_point", "crc32"} (CRC-32 of the image's bytes), "operations": how many operations
//     of each opcode were started, by opcode name ("upload": 293, ...)},
//   "resets" (flash-loader resets since the device was plugged),
//   "running": {"app_version", "vendor_id", "product_id"} (the record the firmware runs),
//   "test_mode" (the last test mode set since power-on).
//
// Threads: the device's context (the caller holds the machine still).
#pragma once

#include <nlohmann/json.hpp>

namespace olbin::sim {

class SimFlashLoader;

void add_flash_loader_report(const SimFlashLoader& loader, nlohmann::ordered_json& device);

} // namespace olbin::sim
