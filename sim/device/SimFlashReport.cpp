/*
 * Copies a loader's state into the JSON entry the caller passes in, using const accessors only, so
 * reporting does not disturb the device. It assigns its own top-level keys, replacing earlier
 * values there and leaving the entry's other keys alone.
 */
#include "sim/device/SimFlashReport.h"

#include "sim/device/SimFirmwareRecord.h"
#include "sim/device/SimFlashDescription.h"
#include "sim/device/SimFlashLoader.h"

namespace olbin::sim {

void add_flash_loader_report(const SimFlashLoader& loader, nlohmann::ordered_json& device) {
    // Created as an explicit array so that a flash without images reports [] and not null.
    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    for (const SimFlashEntry& image : loader.flash().images()) {
        images.push_back({
            {"name", image.name},
            {"flash_address", image.flash_address},
            {"length", image.length()},
            {"memory_address", image.memory_address},
            {"entry_point", image.entry_point},
            {"crc32", crc32_of(image.bytes)},
        });
    }
    nlohmann::ordered_json operations = nlohmann::ordered_json::object();
    for (const auto& [opcode, count] : loader.operations()) {
        // The map is walked in ascending opcode order and ordered_json keeps insertion order, so
        // entries follow the opcodes, not the alphabet.
        operations[loader_opcode_name(opcode)] = count;
    }
    const auto& running = loader.running();
    device["flash"] = {{"images", std::move(images)}, {"operations", std::move(operations)}};
    device["resets"] = loader.resets();
    device["running"] = {{"app_version", running.app_version},
                         {"vendor_id", running.vendor_id},
                         {"product_id", running.product_id}};
    device["test_mode"] = loader.test_mode();
}

} // namespace olbin::sim
