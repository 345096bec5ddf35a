// The report section of the bus-wide clock settings:
//   "bus": {"rate_index" (CLOCK in effect), "sync" (SYNC in effect), "master_guid" (16 hex
//     digits, the device in the master's slot), "op_mode", "restarts" (RestartStreaming runs),
//     "ticks_to_settle" (watchdog ticks from the tick that saw the last restart request to the
//     interface-ready word it led to; null while that request has not settled the bus),
//     "errors": {"tx", "rx", "sequence"} (the streams' bus-wide error counters),
//     "reference_locked" (the receive side locked to the timing reference's clock),
//     "devices": per plugged simulated device in plug order {"controller", "guid",
//     "clock_setting" (the device's register: CLOCK in bits 8-15, SYNC in bits 0-7),
//     "locked", "eap" (eap_report: its EAP area), "flash", "resets", "running", "test_mode"
//     (SimFlashReport.h), "streaming" (device_streams_report: its receivers' and transmitters'
//     counts)}}.
// The settings and counters come from the driver; the devices' from the simulated devices.
//
// The report section of what the buses carried:
//   "streams": per controller, every channel that carried packets in its current run, in
//     channel order: {"controller", "type" ("send": the host talks, "receive": a device),
//     "channel", "packets", "data_packets", "empty_packets", "seconds"} (streams_report).
//
// Threads: the thread that drives the computer, while it is not being run.
#pragma once

#include <nlohmann/json.hpp>

namespace olbin::sim {

class SimComputer;

// Adds "bus" (SimReport section).
void add_bus_report(SimComputer& computer, nlohmann::ordered_json& report);

// Adds "streams" (SimReport section).
void add_streams_report(SimComputer& computer, nlohmann::ordered_json& report);

} // namespace olbin::sim
