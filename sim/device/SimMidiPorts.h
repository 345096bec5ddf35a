// The MIDI ports of one simulated device. Its receivers hand it the bytes the host sends on the
// device's input ports; in loopback mode each byte is queued to go back on the output port of
// the same number, which its transmitters draw from at the MIDI byte rate. It counts the bytes
// received, sent and lost.
//
// Ports are numbered as the driver numbers a device's MIDI rings: through the entries in entry
// order (receivers for the input ports, transmitters for the output ports), at most 8 ports per
// entry and kPorts in all. A port's bytes leave in the order they arrived, one per data block
// the port owns and on average no faster than one byte per kByteNs (31250 baud, 10 bits a byte).
//
// Threads: the bus's per-cycle inline events (the receivers and transmitters), or the thread
// that drives the machine while it stands still. No allocation after construction.
#pragma once

#include <array>
#include <cstdint>

namespace olbin::sim {

struct SimMidiCounters {
    uint64_t bytes_received = 0;
    uint64_t bytes_sent = 0;
    // Bytes of the loopback that found their port's queue full.
    uint64_t bytes_lost = 0;
    // MIDI quadlets whose label is not an AM824 MIDI label (0x80 to 0x83).
    uint64_t bad_labels = 0;
};

class SimMidiPorts {
public:
    static constexpr uint32_t kPorts = 16;
    static constexpr uint32_t kPortsPerEntry = 8;
    static constexpr uint64_t kByteNs = 320000;
    static constexpr uint32_t kQueueBytes = 4096;

    explicit SimMidiPorts(bool loopback) : loopback_(loopback) {}

    bool loopback() const { return loopback_; }
    const SimMidiCounters& counters() const { return counters_; }

    // The MIDI quadlet (host order, label in bits 24..31) of a data block the host sent for
    // input port `port`. Ports from kPorts on have nowhere to go and are ignored.
    void receive_quadlet(uint32_t port, uint32_t quadlet);
    // The MIDI quadlet (host order) for a data block of output port `port` sent at `now_ns`:
    // the port's next byte when one is queued and its byte time has come, else no data.
    uint32_t send_quadlet(uint32_t port, uint64_t now_ns);

private:
    struct Queue {
        std::array<uint8_t, kQueueBytes> bytes{};
        uint32_t head = 0;
        uint32_t size = 0;
        uint64_t next_byte_ns = 0;
    };

    bool loopback_;
    std::array<Queue, kPorts> queues_;
    SimMidiCounters counters_;
};

} // namespace olbin::sim
