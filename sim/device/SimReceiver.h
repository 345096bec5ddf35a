// One receiver of a simulated device: checks the host's packets on the channel the driver wrote
// into its receiver entry, counts them, and hands the audio of each data packet to its sample
// sink.
//
// Placement: with the device's sample clock, the first data packet with a good time stamp after
// a start places the stream on the device's timeline. The device reads a stamp as it makes its
// own (sampling time + transfer delay): a stamp T puts the stream's first frame at the device
// frame sampled nearest T - transfer delay, plus the transfer delay in whole frames (rounded to
// the nearest). Stamps on the device's own frame grid, as the host makes them when this device
// is its clock master, so never fall between two frames, and jitter under half a frame moves
// nothing. Later blocks follow by count, so the frames of a DBC gap are never rendered
// (silence) and later stamps move nothing. The sink gets device frames, and nothing before the
// stream is placed. Without a clock it gets the stream's frames from its start.
//
// A host stream that pauses for longer than kBreakCycles (as when the host stops streaming over
// a bus reset and resumes) is a new stream: it is placed anew by its next time stamp, and its
// DBC is not held against the old one.
//
// Checks, in this order; each failure counts one fault of its kind, and the first four end
// the packet's handling:
//   length  shorter than a CIP header;
//   fmt     end-of-header markers or FMT other than AM824 (0x10);
//   fdf     neither the device's rate code (the half rate dual-wire) nor 0xFF (no data);
//   dbs     other than audio (twice dual-wire) + 1 for MIDI;
//   length  data not whole blocks, or neither 0 blocks nor one SYT interval of them (ends the
//           packet's handling too);
//   dbc     not the DBC the previous packet announced (counted once: the count follows the
//           packet's DBC from then on, counting the frames the gap lost);
//   syt     a data packet without a time stamp, with a tick offset above 3071, or whose SYT lies
//           outside SimReceiveChecks' window after the start of its cycle (its samples are
//           still taken).
// Whatever a packet says, nothing is read outside it. The source node id is not checked: any
// node may talk on a channel. Sample labels are not checked either (the host sends the
// sample's sign extension in them).
//
// Threads: configure/start/set_sink/set_observer from the device's context; isoch_receive from
// the bus's per-cycle inline event. No allocation per packet.
#pragma once

#include "platform/firewire/IsochBusHooks.h"
#include "sim/device/SimCipHeader.h"
#include "sim/device/SimMidiPorts.h"
#include "sim/device/SimSampleClock.h"
#include "sim/device/SimSampleHooks.h"
#include "sim/device/SimStreamFormat.h"
#include "sim/device/SimStreamOptions.h"

#include <cstdint>
#include <vector>

namespace olbin::sim {

struct SimReceiverCounters {
    // Every packet that arrived, and of the accepted ones data and empty packets.
    uint64_t packets = 0;
    uint64_t data_packets = 0;
    uint64_t empty_packets = 0;
    // All faults, and by kind.
    uint64_t faults = 0;
    uint64_t length_faults = 0;
    uint64_t fmt_faults = 0;
    uint64_t fdf_faults = 0;
    uint64_t dbs_faults = 0;
    uint64_t dbc_faults = 0;
    uint64_t syt_faults = 0;
};

// What the device around a receiver learns of the host's stream.
class SimReceiverObserver {
public:
    virtual ~SimReceiverObserver() = default;
    // A packet in the stream's format arrived in bus cycle `cycle`. Called last in the packet's
    // handling: the observer may reconfigure the receiver.
    virtual void host_packet(uint32_t receiver, uint64_t cycle) = 0;
    // A data packet with a good time stamp: the stream's frame `stream_frame` is due at absolute
    // tick `stamp_ticks`; it arrived in bus cycle `cycle`. The observer must not reconfigure
    // the receiver from here.
    virtual void host_stamp(uint32_t receiver, uint64_t stamp_ticks, uint64_t stream_frame,
                            uint64_t cycle) = 0;
};

class SimReceiver : public firewire::IsochListener {
public:
    // 50 ms without a packet: as long as a device waits before it takes the host's stream for
    // gone (SimDeviceStreams::kHostStreamTimeout).
    static constexpr uint64_t kBreakCycles = 400;

    // `clock`, when given, is the device's sample clock (it must outlive this) and
    // `transfer_delay_ticks` the delay the device puts into its own stamps.
    explicit SimReceiver(SimReceiveChecks checks = {}, const SimSampleClock* clock = nullptr,
                         uint32_t transfer_delay_ticks = 0);
    SimReceiver(const SimReceiver&) = delete;
    SimReceiver& operator=(const SimReceiver&) = delete;

    // The stream the device expects; a new format restarts the stream.
    void configure(const SimStreamFormat& format);
    // (Re)starts: no DBC expected yet, the stream's frames counted from 0, not placed.
    void start();
    // Host packets the bus loses before the device sees them: from `at_us` of machine uptime
    // on, the next `packets` data packets are ignored as if they never came (the next packet
    // shows a DBC gap). Device's context, before the stream runs.
    void set_losses(std::vector<SimPacketDrop> losses);
    // Where the audio goes; null drops it. The sink must outlive its use.
    void set_sink(SimSampleSink* sink) { sink_ = sink; }
    // Where the MIDI of its data blocks goes: block b of a packet with DBC d belongs to the
    // entry's port (d + b) & 7, which is the device's input port `first_port` + that when it is
    // below `port_count`. Null drops the MIDI.
    void set_midi(SimMidiPorts* ports, uint32_t first_port, uint32_t port_count) {
        midi_ = ports;
        midi_first_port_ = first_port;
        midi_port_count_ = port_count;
    }
    void set_observer(SimReceiverObserver* observer, uint32_t receiver) {
        observer_ = observer;
        index_ = receiver;
    }

    const SimStreamFormat& format() const { return format_; }
    const SimReceiverCounters& counters() const { return counters_; }
    // Frames of the host's stream so far (DBC gaps included).
    uint64_t stream_frames() const { return frames_; }
    // Whether the stream is placed on the device's timeline, and the device frame of its
    // frame 0.
    bool placed() const { return placed_; }
    uint64_t origin_frame() const { return origin_; }
    // Host data packets lost by the loss rules.
    uint64_t lost_packets() const { return lost_packets_; }

    // ^IsochListener
    void isoch_receive(const firewire::IsochCycle& cycle,
                       const firewire::IsochPacketView& packet) override;

private:
    void fault(uint64_t& kind);
    // Whether a loss rule takes this data packet away.
    bool lose(uint64_t now_us);
    void place(uint64_t stamp_ticks);
    // A data packet that passed the format checks; `blocks` holds one SYT interval of blocks.
    void take_data(const firewire::IsochCycle& cycle, const cip::Header& header,
                   const uint8_t* blocks);
    void deliver(const uint8_t* blocks);
    void take_midi(uint8_t dbc, const uint8_t* blocks);

    SimReceiveChecks checks_;
    const SimSampleClock* clock_;
    const uint32_t transfer_delay_ticks_;
    SimStreamFormat format_;
    SimReceiverObserver* observer_ = nullptr;
    uint32_t index_ = 0;
    SimSampleSink* sink_ = nullptr;
    SimMidiPorts* midi_ = nullptr;
    uint32_t midi_first_port_ = 0;
    uint32_t midi_port_count_ = 0;
    bool heard_ = false;
    uint64_t last_cycle_ = 0;
    bool dbc_known_ = false;
    uint8_t expected_dbc_ = 0;
    uint64_t frames_ = 0;
    bool placed_ = false;
    uint64_t origin_ = 0;
    std::vector<SimPacketDrop> losses_;
    size_t next_loss_ = 0;
    uint64_t lose_remaining_ = 0;
    uint64_t lost_packets_ = 0;
    // One data packet's samples, frames x channels (sized by configure).
    std::vector<int32_t> samples_;
    SimReceiverCounters counters_;
};

} // namespace olbin::sim
