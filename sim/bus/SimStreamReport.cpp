/*
 * Turns the counters of the bus monitor and of one device's streams into JSON. Both functions only
 * read, and copy the values as they stand at the call. The two views are independent: the monitor
 * counts what crossed the bus, the device what its own receivers and transmitters handled.
 */
#include "sim/bus/SimStreamReport.h"

namespace olbin::sim {

namespace {

nlohmann::ordered_json channel_or_null(uint32_t channel) {
    // Both branches build a JSON value, since a conditional expression needs one common type and a
    // null pointer and a number have none.
    return channel == SimDeviceStreams::kNotOnBus ? nlohmann::ordered_json(nullptr)
                                                  : nlohmann::ordered_json(channel);
}

} // namespace

nlohmann::ordered_json streams_report(const SimStreamMonitor& monitor, uint16_t host_node_id) {
    nlohmann::ordered_json streams = nlohmann::ordered_json::array();
    for (uint32_t channel = 0; channel < firewire::kIsochChannelCount; ++channel) {
        const SimChannelRun& run = monitor.channel(channel);
        // A channel that has never carried a packet gets no entry, so an entry's position in the
        // array is not its channel number.
        if (!run.seen) {
            continue;
        }
        // Only the low six bits of the host's node id are compared, because the CIP header carries
        // no more: host 0xFFC2 gives 2, so a run with source id 2 is listed as "send".
        streams.push_back({
            {"type", run.sid == (host_node_id & 0x3F) ? "send" : "receive"},
            {"channel", channel},
            {"packets", run.packets},
            {"data_packets", run.data_packets},
            {"empty_packets", run.empty_packets},
            {"seconds", run.seconds()},
        });
    }
    return streams;
}

nlohmann::ordered_json device_streams_report(const SimDeviceStreams& streams) {
    nlohmann::ordered_json receivers = nlohmann::ordered_json::array();
    // Entries with no channel are listed too, with null as their channel, so "entry" matches the
    // index in the device.
    for (size_t e = 0; e < streams.receiver_count(); ++e) {
        const SimReceiverCounters& c = streams.receiver(e).counters();
        receivers.push_back({
            {"entry", e},
            {"channel", channel_or_null(streams.receiver_channel(e))},
            {"packets", c.packets},
            {"data_packets", c.data_packets},
            {"empty_packets", c.empty_packets},
            {"faults", c.faults},
            {"fault_kinds",
             {{"length", c.length_faults},
              {"fmt", c.fmt_faults},
              {"fdf", c.fdf_faults},
              {"dbs", c.dbs_faults},
              {"dbc", c.dbc_faults},
              {"syt", c.syt_faults}}},
        });
    }
    nlohmann::ordered_json transmitters = nlohmann::ordered_json::array();
    for (size_t e = 0; e < streams.transmitter_count(); ++e) {
        const SimTransmitterCounters& c = streams.transmitter(e).counters();
        transmitters.push_back({
            {"entry", e},
            {"channel", channel_or_null(streams.transmitter_channel(e))},
            {"packets", c.packets},
            {"data_packets", c.data_packets},
            {"empty_packets", c.empty_packets},
            {"dropped_packets", c.dropped_packets},
            {"skipped_cycles", c.skipped_cycles},
            {"dbc_gaps", c.dbc_gaps},
        });
    }
    const SimMidiCounters& midi = streams.midi().counters();
    // Lists of string and value pairs become JSON objects, and ordered_json keeps the members in
    // the order written here.
    return {
        {"host_stream_present", streams.host_stream_present()},
        {"receivers", std::move(receivers)},
        {"transmitters", std::move(transmitters)},
        {"midi",
         {{"loopback", streams.midi().loopback()},
          {"bytes_received", midi.bytes_received},
          {"bytes_sent", midi.bytes_sent},
          {"bytes_lost", midi.bytes_lost},
          {"bad_labels", midi.bad_labels}}},
    };
}

} // namespace olbin::sim
