// One isochronous stream of the driver, as the bus manager keeps it: up to kMaxStreams send
// streams (host to device, one per receiver entry) and kMaxStreams receive streams (device to
// host, one per transmitter entry) of the active devices, with their DCL programs, DMA buffers
// and the per-stream state of the packet engines.
//
// Ownership: the records live in the bus manager's two tables. Everything a record points to
// (ports, channel, DCL pool, DMA buffer, the arrays) is created by AllocateStreams on the work
// loop and freed by StopStreaming on the work loop, after no group callback runs any more.
// While streaming, a stream's group callbacks (isochronous completion context, one at a time
// per stream) own the engine fields; the work loop only sets `realign` and bumps `idle_ticks`.
//
// Records are plain data: the tables are cleared with memset.
#pragma once

#include "platform/firewire/DCL.h"
#include "platform/firewire/IOFireWireFamilyCommon.h"

#include <cstdint>

class IOBufferMemoryDescriptor;
class IOFireWireIsochChannel;
class IOFWDCL;
class IOFWDCLPool;
class IOFWLocalIsochPort;
class IOMemoryMap;
class OlbinFirewire;
class OlbinFirewireIsocPort;
struct DEVICE_MIDI_BUFFER;
struct _VORL_STREAM_STRUCT;

namespace olbin::firewire {
class FireWireIsochBus;
}

inline constexpr uint32_t kMaxStreams = 8;
// MIDI ports one stream multiplexes over its data blocks (IEC 61883-6).
inline constexpr uint32_t kMaxStreamMidiPorts = 8;

enum VORL_STREAM_TYPE : uint32_t {
    kStreamTypeSend = 1,
    kStreamTypeReceive = 2,
};

// `state` of a stream record.
enum VORL_STREAM_STATE : uint32_t {
    kStreamStateIdle = 0,
    kStreamStatePrefill = 1,         // send: StartStreams fills the groups
    kStreamStateStarted = 2,         // channel started, no callback yet
    kStreamStateReference = 3,       // receive: the timing reference after its first group
    kStreamStateReferenceLocked = 4, // receive: the timing reference locked
    kStreamStateRunning = 5,         // after the first group (every other stream)
    kStreamStatePositioned = 7,      // send: placed in the engine's buffer
};

// Callback statistics of a send stream, in ns of uptime; sent as trace messages every
// kCallbackStatisticsInterval callbacks and restarted.
struct VORL_TIME_STATS {
    uint64_t min_ns;
    uint64_t max_ns;
    uint64_t total_ns;
};
struct VORL_CALLBACK_STATS {
    uint32_t count;
    uint64_t last_callback_ns; // 0: no callback yet
    VORL_TIME_STATS between;   // from one callback to the next
    VORL_TIME_STATS fill;      // FillFirewireBuffers
    VORL_TIME_STATS notify;    // telling the port about the changed branches
};

// One packet of a stream's ring.
struct ISOCH_PACKET_INFO {
    // Cycle-timer value the link wrote when the packet's send DCL (either one) last ran; all
    // ones until then. Send streams only.
    uint32_t time_stamp;
    // Tick time (below kCycleTimerWrapTicks) of the packet's SYT; all ones for a packet without
    // data. Send streams only.
    uint32_t presentation_time;
    // The packet's slot in the DMA buffer: a send payload (CIP header and data blocks) or a
    // receive buffer (status and header quadlets, then the packet data).
    uint8_t* payload;
    // The 8-byte CIP header of the packet sent without data. Send streams only.
    uint8_t* header_only;
    IOFWDCL* data_dcl;
    IOFWDCL* header_dcl; // send streams only
};

// One callback group of a ring: the refcon of the DCL callbacks.
struct ISOCH_GROUP_INFO {
    uint64_t time;              // uptime in ns when the group's callback last ran
    ISOCH_PACKET_INFO* packets; // the group's first packet
    uint32_t index;
    IOFWDCL** dcls; // the group's first DCL in the stream's all-DCLs array
    // The group's slices of the jump lists (send): for packet i of the group, the data DCL and
    // the header-only DCL of the packet before it, whose branches choose packet i's DCL.
    IOFWDCL** jump_list_data;
    IOFWDCL** jump_list_empty;
    _VORL_STREAM_STRUCT* stream;
};

struct _VORL_STREAM_STRUCT {
    uint32_t state; // VORL_STREAM_STATE
    uint32_t type;  // VORL_STREAM_TYPE
    uint32_t index; // position in its table
    uint32_t entry; // the device's receiver entry (send) or transmitter entry (receive)
    // Quadlets per data block as the stream counts them (audio + 1 with MIDI); a dual-wire
    // stream's blocks on the wire hold 2 x audio + MIDI (its CIP template's DBS).
    uint32_t dbs;
    uint32_t audio_channels;
    uint32_t has_midi;
    uint32_t midi_ports;                                   // at most kMaxStreamMidiPorts
    DEVICE_MIDI_BUFFER* midi_buffers[kMaxStreamMidiPorts]; // null: the port has no ring

    // The family's objects of the stream (retained).
    olbin::firewire::FireWireIsochBus* isoch_bus; // the bus the device is on (not retained)
    OlbinFirewireIsocPort* isoc_port;
    IOFWLocalIsochPort* local_port;
    IOFireWireIsochChannel* channel;
    IOFWDCLPool* dcl_pool;
    // Every DCL of the program in allocation order (send: data and header-only DCL per packet).
    IOFWDCL** dcls;
    uint32_t dcl_count;
    IOFWDCL** jump_list_data;  // send: packet_count entries
    IOFWDCL** jump_list_empty; // send: packet_count entries
    DCLNuDCLLeader leader;     // the one-element program handed to the local port
    DCLTaskInfoAux port_options;
    DCLTaskInfo task_info;

    // The DMA buffer of all packets.
    IOBufferMemoryDescriptor* buffer_descriptor;
    IOMemoryMap* buffer_map;
    uint8_t* buffer;
    uint32_t buffer_length;

    ISOCH_GROUP_INFO* groups;
    uint32_t next_group; // group whose callback is expected next
    uint32_t group_count;
    uint32_t packets_per_group;
    uint32_t packet_count; // group_count x packets_per_group
    ISOCH_PACKET_INFO* packets;
    // Send: payload of the data packet with a given number, for the engine's output conversion.
    uint8_t** data_packet_buffers;
    uint32_t data_packet_counter; // number the next data packet gets, modulo packet_count
    uint32_t position_mark;       // data packet number that carries frame_position

    uint8_t dual_wire;
    uint8_t cip_template[8]; // CIP header in wire order; the running SYT and DBC (send)
    uint32_t syt_interval;   // frames per SYT at the bus rate

    // Transmit engine (send streams).
    uint32_t expected_send_time;     // ticks; all ones until the first packet was timed
    uint32_t next_presentation_time; // ticks; all ones: start from the transmit time
    uint32_t send_time_slips;        // consecutive packets sent exactly one cycle late
    uint32_t frame_position;         // engine frame carried by data packet position_mark
    uint32_t phase_threshold;        // ticks
    int32_t phase_min;
    int32_t phase_max;
    // Re-align the presentation times at the next group. Set by the work loop (master lock)
    // and by the receive engine (DBC gap); cleared by the transmit engine.
    uint8_t realign;
    uint16_t syt_read_index; // next entry of the SYT spacing ring; 0xFFFF: not yet reading

    // Receive engine (receive streams).
    uint32_t expected_dbc; // 0..255; kNoExpectedDbc: none expected yet
    uint32_t received_rate;
    uint32_t received_dbs;
    uint32_t received_fmt;
    uint32_t packet_seen; // 1 when the last packet passed the checks
    // Watchdog ticks since the last receive callback; incremented atomically by the watchdog on
    // the work loop, cleared atomically by the receive callback.
    uint32_t idle_ticks;
    uint32_t phase;           // frame phase against the reference; all ones: none yet
    uint32_t refused_packets; // packets that failed the checks since the stream started
    // How far the stream's packets lie from its phase, averaged over the last placings, in
    // kPhaseErrorFrame parts of a frame (VorlClockRecovery.h).
    int32_t phase_error;

    uint32_t frames_per_packet;
    uint32_t packet_size; // bytes of one packet slot

    // The engine buffer bound to the stream: interleaved 32-bit samples, sample_buffer_size
    // bytes (receive); sample_position counts samples, not frames. position_valid is shared
    // with the audio engine's I/O context.
    uint32_t sample_buffer_size;
    uint32_t sample_position;
    volatile uint8_t position_valid;
    int32_t* sample_buffer;

    OlbinFirewire* owner;
    uint32_t device_slot;

    VORL_CALLBACK_STATS stats;
};

inline constexpr uint32_t kNoExpectedDbc = 256;
inline constexpr uint32_t kCallbackStatisticsInterval = 1001;
