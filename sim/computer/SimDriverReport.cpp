/*
 * Fills the driver section of the report by joining two views: the slots the driver holds and the
 * owner registers of the simulated devices. Each slot's controller GUID leads to a controller, and
 * controller plus device GUID lead to the owner value that is_claimed() compares with the slot's
 * own address.
 */
#include "sim/computer/SimDriverReport.h"

#include "sim/computer/SimComputer.h"

#include <cstdio>

namespace olbin::sim {

bool is_claimed(const SimDriverSlot& slot, std::optional<uint64_t> owner_address,
                uint16_t local_node_id) {
    if (!slot.has_notify_address || !owner_address.has_value()) {
        return false;
    }
    // Both halves are widened before shifting, since the shifts exceed their own width. Node
    // 0xFFC1, high 0x0001 and low 0x00000100 give 0xFFC1000100000100.
    const uint64_t ours =
        uint64_t{local_node_id} << 48 | uint64_t{slot.notify_high} << 32 | slot.notify_low;
    return *owner_address == ours;
}

std::string guid_text(uint64_t guid) {
    // Sixteen digits and the terminating zero.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(guid));
    return text;
}

void add_driver_report(SimComputer& computer, nlohmann::ordered_json& report) {
    const SimDriverState state = computer.driver_state();
    const std::vector<SimDeviceOwner> owners = computer.device_owners();
    report["interface_ready"] = state.interface_ready;
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const SimDriverSlot& slot : state.slots) {
        const std::optional<uint32_t> controller =
            computer.controller_of_local_guid(slot.bus_controller_id);
        // Stays unset when the controller is unknown or no device there has this GUID, which makes
        // "claimed" false.
        std::optional<uint64_t> owner;
        uint16_t local_node_id = 0;
        if (controller.has_value()) {
            local_node_id = computer.local_node_id(*controller);
            for (const SimDeviceOwner& device : owners) {
                if (device.controller == *controller && device.guid == slot.guid) {
                    owner = device.owner_address;
                    break;
                }
            }
        }
        devices.push_back({
            {"slot", slot.slot},
            {"guid", guid_text(slot.guid)},
            {"state", slot.state},
            {"nickname", slot.nickname},
            {"node", slot.node},
            {"generation", slot.generation},
            {"claimed", is_claimed(slot, owner, local_node_id)},
        });
    }
    report["devices"] = std::move(devices);
}

} // namespace olbin::sim
