// The MIDI quadlets of one isochronous data packet: where they lie in the data blocks, which
// port each block carries, and their hand-over to and from the port's ring (VorlMidiRings).
//
// IEC 61883-6 multiplexes up to eight MIDI ports over consecutive data blocks: block b of a
// packet whose header carries DBC d0 belongs to port (d0 + b) & 7. Each block's MIDI quadlet
// follows its audio quadlets; a dual-wire block carries two frames, so its MIDI quadlet follows
// 2 x audio channels quadlets. The loops run over the packet's data blocks (never over frames,
// which on a dual-wire stream are twice as many), and a layout that does not fit the bytes given
// is refused before anything is read or written.
//
// Contexts: the isochronous completion context of the stream the packet belongs to (the receive
// side for MidiReadDataBlocks, the send side for MidiFillDataBlocks).
#pragma once

#include "kext/VorlMidiRings.h"

#include <cstddef>
#include <cstdint>

// MIDI ports one stream multiplexes; a stream's rings, by port, null for a port without one.
inline constexpr uint32_t kMidiPortsPerStream = 8;
using VorlMidiStreamRings = DEVICE_MIDI_BUFFER* [kMidiPortsPerStream];

// The data blocks of one packet as the MIDI path sees them.
struct VorlMidiBlockLayout {
    uint32_t blocks;       // data blocks in the packet
    uint32_t dbs;          // quadlets per data block
    uint32_t midi_quadlet; // index in a block of its MIDI quadlet
};

// Layout of `blocks` data blocks of a stream with MIDI: `audioChannels` audio quadlets per block
// (twice that on a dual-wire stream), then the MIDI quadlet.
VorlMidiBlockLayout MidiBlockLayout(uint32_t blocks, uint32_t audioChannels, bool dualWire);

// True when the layout is well formed and its blocks fit in `bytes`.
bool MidiLayoutFits(const VorlMidiBlockLayout& layout, size_t bytes);

// Receive side: hands the MIDI quadlet of every data block of a received packet to its port's
// ring with the packet's receive time. `data` points at the first data block (after the CIP
// header) and holds `bytes` bytes; `dbc` is the packet's data block counter. Adds what happened
// to `counts`. Returns false, touching nothing, when the layout does not fit.
bool MidiReadDataBlocks(const uint8_t* data, size_t bytes, const VorlMidiBlockLayout& layout,
                        uint8_t dbc, const VorlMidiStreamRings& rings, uint64_t timeNs,
                        VorlMidiInCounts& counts);

// Send side: fills the MIDI quadlet of every data block of a data packet being prepared. First
// frees each ring's pacing slots against the packet's presentation time, then gives each block
// its port's next byte or the no-data quadlet (ports without a ring always get no data). Only the
// MIDI quadlets are written. `presentationTime` is the packet's (ticks, below the 8 s wrap) and
// `nowNs` the current uptime. Adds the bytes sent to `sent`. Returns false, touching nothing,
// when the layout does not fit or the presentation time is not a tick time.
bool MidiFillDataBlocks(uint8_t* data, size_t bytes, const VorlMidiBlockLayout& layout, uint8_t dbc,
                        const VorlMidiStreamRings& rings, uint32_t presentationTime, uint64_t nowNs,
                        uint32_t& sent);
