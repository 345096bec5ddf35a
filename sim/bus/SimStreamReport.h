// The streaming parts of a run's JSON report:
//   "streams": every channel that carried packets in its current run, in channel order:
//     {"type": "send" (the host talks) or "receive" (a device talks), "channel", "packets",
//      "data_packets", "empty_packets", "seconds" (how long the run has lasted)};
//   per device, "streaming": {"host_stream_present", "receivers": [...], "transmitters": [...],
//     "midi"} with each entry's channel (null off the bus) and counters; a receiver's "faults"
//     and its "fault_kinds" (length, fmt, fdf, dbs, dbc, syt); "midi": {"loopback",
//     "bytes_received" (from the host), "bytes_sent" (back to it), "bytes_lost" (loopback queue
//     full), "bad_labels" (MIDI slots with a label other than 0x80 to 0x83)}.
// Who talks is read from the CIP header's source node id: the host's own node id means "send".
//
// Threads: the thread that drives the machine, while it stands still.
#pragma once

#include "sim/device/SimDeviceStreams.h"
#include "sim/bus/SimStreamMonitor.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace olbin::sim {

nlohmann::ordered_json streams_report(const SimStreamMonitor& monitor, uint16_t host_node_id);

nlohmann::ordered_json device_streams_report(const SimDeviceStreams& streams);

} // namespace olbin::sim
