/*
 * Adds a "bus" section to a JSON report by joining two views: the clock and restart figures come
 * from one copy of the driver's bus state, the device list from visiting each simulated device in
 * turn.
 */
#include "sim/SimBusReport.h"

#include "sim/SimComputer.h"
#include "sim/SimDriverReport.h"

namespace olbin::sim {

void add_bus_report(SimComputer& computer, nlohmann::ordered_json& report) {
    const SimDriverBus bus = computer.driver_state().bus;
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const SimDeviceId id : computer.devices()) {
        computer.with_device(id, [&devices](SimDevice& device) {
            devices.push_back({
                {"controller", device.description().controller},
                {"guid", guid_text(device.guid())},
                {"clock_setting", device.clock_setting()},
                {"locked", device.locked()},
            });
        });
    }
    nlohmann::ordered_json section = {
        {"rate_index", bus.rate_index},
        {"sync", bus.sync},
        {"master_guid", guid_text(bus.master_guid)},
        {"op_mode", bus.op_mode},
        {"restarts", bus.restarts},
        {"ticks_to_settle", nullptr},
        {"devices", std::move(devices)},
    };
    // All ones in settle_ticks leaves the null set above, so the key is present either way and a
    // reader can tell "no value" from 0 ticks.
    if (bus.settle_ticks != 0xFFFFFFFF) {
        section["ticks_to_settle"] = bus.settle_ticks;
    }
    report["bus"] = std::move(section);
}

} // namespace olbin::sim
