/*
 * Builds two report sections from a computer that is standing still. The bus section joins one
 * snapshot of the driver's state with a visit to each device; the streams section merges the
 * monitors of the controllers into one flat list. Devices and streams are reached through
 * callbacks that finish before the call returns, so the lambdas may fill local arrays by
 * reference.
 */
#include "sim/computer/SimBusReport.h"

#include "sim/computer/SimComputer.h"
#include "sim/computer/SimDriverReport.h"
#include "sim/computer/SimEapReport.h"
#include "sim/device/SimFlashReport.h"
#include "sim/bus/SimStreamReport.h"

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
            devices.back()["eap"] = eap_report(device);
            add_flash_loader_report(device.flash_loader(), devices.back());
        });
        // Completes the entry the callback above pushed, so the two visits must stay in this order
        // within one pass. It throws when the computer's devices have no streams.
        computer.with_device_streams(id, [&devices](const SimDeviceStreams& streams) {
            devices.back()["streaming"] = device_streams_report(streams);
        });
    }
    nlohmann::ordered_json section = {
        {"rate_index", bus.rate_index},
        {"sync", bus.sync},
        {"master_guid", guid_text(bus.master_guid)},
        {"op_mode", bus.op_mode},
        {"restarts", bus.restarts},
        {"ticks_to_settle", nullptr},
        {"errors",
         {{"tx", bus.tx_errors}, {"rx", bus.rx_errors}, {"sequence", bus.sequence_errors}}},
        {"reference_locked", bus.reference_locked},
        {"devices", std::move(devices)},
    };
    // The member already exists as null, so assigning the number here keeps its place in the
    // section.
    if (bus.settle_ticks != kNotSettledTicks) {
        section["ticks_to_settle"] = bus.settle_ticks;
    }
    report["bus"] = std::move(section);
}

void add_streams_report(SimComputer& computer, nlohmann::ordered_json& report) {
    nlohmann::ordered_json streams = nlohmann::ordered_json::array();
    for (uint32_t index = 0; index < computer.controller_count(); ++index) {
        // Read before entering the streaming callback, which keeps one entry into the machine from
        // nesting in another.
        const uint16_t host_node_id = computer.local_node_id(index);
        computer.with_streaming(index, [&](SimBusStreaming& bus_streaming) {
            for (const auto& stream : streams_report(bus_streaming.monitor(), host_node_id)) {
                // Started with the controller so that it comes first; update() then appends the
                // stream's own members in their order.
                nlohmann::ordered_json entry = {{"controller", index}};
                entry.update(stream);
                streams.push_back(std::move(entry));
            }
        });
    }
    report["streams"] = std::move(streams);
}

} // namespace olbin::sim
