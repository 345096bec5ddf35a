// One transmitter of a simulated device: the blocking-mode AM824 stream it sends to the host on
// the channel the driver wrote into its transmitter entry.
//
// Every cycle it is on the bus it sends one packet. A data packet carries the next SYT interval
// of frames (SimStreamFormat) once the last of them has been sampled by the cycle's start, with
// SYT = the time its first frame was sampled + jitter + the transfer delay, all from the
// device's sample clock; a cycle with no interval ready carries an empty packet (CIP header
// only, SYT 0xFFFF). The DBC counts the data blocks sent before the packet; an empty packet
// carries the DBC of the next data packet. While the device's clock is not locked every packet
// is empty and the DBC stands still. Audio quadlets are label 0x40 with the 24-bit sample from
// the transmitter's sample source; the MIDI slot of each block carries its port's next byte
// from the device's MIDI ports (SimMidiPorts), or "no data" (0x80).
//
// Fault injection (SimTransmitFaults): dropped packets leave the DBC moving on (the receiver
// sees a gap), DBC gaps jump the counter, skipped cycles hold packets back so that they go out
// late. An interval so late that its SYT would lie more than kMaxLateTicks behind its cycle is
// lost: the DBC moves past it.
//
// Threads: configure/start/set_source from the device's context; isoch_transmit from the bus's
// per-cycle inline event. The machine runs one context at a time. No allocation per packet.
#pragma once

#include "platform/firewire/IsochBusHooks.h"
#include "shared/bus_timing.h"
#include "sim/device/SimMidiPorts.h"
#include "sim/device/SimRandom.h"
#include "sim/device/SimSampleClock.h"
#include "sim/device/SimSampleHooks.h"
#include "sim/device/SimStreamFormat.h"
#include "sim/device/SimStreamOptions.h"
#include "sim/device/SimTestSignal.h"

#include <cstdint>
#include <vector>

namespace olbin::sim {

struct SimTransmitterCounters {
    // Cycles the transmitter was on the bus.
    uint64_t cycles = 0;
    // Packets that reached the bus, and of them data and empty packets.
    uint64_t packets = 0;
    uint64_t data_packets = 0;
    uint64_t empty_packets = 0;
    // Injected faults as they happened.
    uint64_t dropped_packets = 0;
    // Of them data packets (each run of them leaves one DBC gap on the wire).
    uint64_t dropped_data_packets = 0;
    uint64_t skipped_cycles = 0;
    uint64_t dbc_gaps = 0;
    // Intervals lost because they were too late to send.
    uint64_t late_intervals_lost = 0;
    // Cycles in which the stream's format did not fit the wire, so nothing was sent.
    uint64_t unsendable_cycles = 0;
};

class SimTransmitter : public firewire::IsochTalker {
public:
    static constexpr int64_t kMaxLateTicks = 7 * ieee1394::kTicksPerCycle;

    // `clock` is the device's sample clock, shared by its transmitters; it must outlive this.
    // `random` draws the drop-probability drops.
    SimTransmitter(SimSampleClock& clock, uint32_t transfer_delay_ticks, SimTransmitFaults faults,
                   SimRandom random);
    SimTransmitter(const SimTransmitter&) = delete;
    SimTransmitter& operator=(const SimTransmitter&) = delete;

    // The stream's shape, the node id it sends from (SID) and whether the device's clock is
    // locked. A new format restarts the stream; locking picks up the clock's frames from the
    // next cycle on.
    void configure(const SimStreamFormat& format, uint16_t node_id, bool locked);
    // (Re)starts the stream at its next cycle: DBC 0, and the first data packet carries the
    // first SYT interval sampled from that cycle's start on.
    void start();
    // Where the audio comes from; null selects the test signal. The source must outlive its use.
    void set_source(SimSampleSource* source);
    // Where the MIDI of its data blocks comes from: block b of a packet with DBC d carries the
    // entry's port (d + b) & 7, the device's output port `first_port` + that when it is below
    // `port_count`. Null (or any other port) sends "no data".
    void set_midi(SimMidiPorts* ports, uint32_t first_port, uint32_t port_count) {
        midi_ = ports;
        midi_first_port_ = first_port;
        midi_port_count_ = port_count;
    }

    const SimStreamFormat& format() const { return format_; }
    const SimTransmitterCounters& counters() const { return counters_; }
    // The DBC the next packet carries.
    uint8_t dbc() const { return dbc_; }

    // ^IsochTalker
    bool isoch_transmit(const firewire::IsochCycle& cycle, uint32_t channel,
                        firewire::IsochPacketBuffer& packet) override;

private:
    // Fires the fault rules whose time has come.
    void fire_due_rules(uint64_t now_us);
    bool draw_drop();
    // Whether interval `interval`'s last frame has been sampled by `ticks`.
    bool ready(uint64_t interval, uint64_t ticks) const;
    // Absolute tick the SYT of interval `interval` names.
    int64_t stamp_ticks(uint64_t interval) const;
    uint32_t write_data_blocks(uint8_t* out, uint64_t interval, uint64_t now_ns);
    uint32_t midi_quadlet(uint32_t block, uint64_t now_ns);

    SimSampleClock& clock_;
    const uint32_t transfer_delay_ticks_;
    SimTransmitFaults faults_;
    size_t next_drop_rule_ = 0;
    size_t next_gap_rule_ = 0;
    size_t next_skip_rule_ = 0;
    uint64_t drop_remaining_ = 0;
    uint64_t skip_remaining_ = 0;
    uint32_t gap_pending_blocks_ = 0;
    SimRandom random_;

    SimStreamFormat format_;
    uint8_t sid_ = 0x3F;
    bool locked_ = false;
    bool restart_pending_ = true;
    bool realign_pending_ = true;
    uint8_t dbc_ = 0;
    // The SYT interval the next data packet carries: frames interval x frames_per_packet on.
    uint64_t next_interval_ = 0;

    SimTestSignal test_signal_;
    SimSampleSource* source_ = &test_signal_;
    SimMidiPorts* midi_ = nullptr;
    uint32_t midi_first_port_ = 0;
    uint32_t midi_port_count_ = 0;
    // One data packet's samples, frames x channels (sized by configure).
    std::vector<int32_t> samples_;
    SimTransmitterCounters counters_;
};

} // namespace olbin::sim
