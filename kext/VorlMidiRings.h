// The driver's side of one MIDI ring of the shared area: set-up at each streaming restart, the
// receive side that stores the bytes of one AM824 MIDI quadlet, and the send side that takes at
// most one byte per call, in ring order, paced to the device's MIDI byte rate.
//
// Contexts: the set-up runs on the work loop while streaming is stopped; the receive side runs
// in the isochronous completion context of the ring's receive stream and the send side in that
// of its send stream. Each ring belongs to one stream, so no two driver contexts share a ring.
// The other side of every ring is a user-space client writing the same memory at any time, so
// every field is read once into a local and reduced into its range before use: no value in the
// area can make these functions touch memory outside the ring or loop more than a ring's length.
//
// Quadlets are passed in wire byte order: the uint32 holds the four bytes in the order they lie
// in the packet (copy it with memcpy; the first wire byte is the AM824 label).
//
// Times: due and receive times are system uptime in ns; presentation times are cycle-timer ticks
// below kCycleTimerWrapTicks (VorlUtils). No function reads a clock: callers pass the time.
#pragma once

#include "shared/vorl_midi_buffer.h"

#include <cstdint>

// AM824 labels of MIDI quadlets (IEC 61883-6): no data, and 1 to 3 MIDI bytes.
inline constexpr uint8_t kMidiLabelNoData = 0x80;
inline constexpr uint8_t kMidiLabelOneByte = 0x81;
inline constexpr uint8_t kMidiLabelThreeBytes = 0x83;

// Device MIDI pacing: at most `factor` bytes per window of factor * ceil(24576000 / rate) ticks,
// the byte rate 2178/s for a factor of 2 or less, else 3093/s.
inline constexpr uint32_t kMidiSlowByteRate = 2178;
inline constexpr uint32_t kMidiFastByteRate = 3093;
inline constexpr uint32_t kMidiFastPacingMinFactor = 3;

// A byte may leave up to this long before it is due.
inline constexpr uint64_t kMidiLookAheadNs = 4000000;
// A due time further ahead than this is taken as a bad stamp and sent at once, so that one
// stamp cannot stall its port.
inline constexpr uint64_t kMidiMaxDueLeadNs = 2000000000;

// What the receive side did with MIDI bytes.
struct VorlMidiInCounts {
    uint32_t stored = 0;  // bytes written into a ring
    uint32_t dropped = 0; // bytes lost because their ring was full
    uint32_t refused = 0; // quadlets whose label is not a MIDI label
};

// Window of `factor` pacing slots in ticks: 22568 for factor 2, 63568 for factor 8.
uint32_t MidiPacingWindowTicks(uint32_t factor);

// Restart set-up of a MIDI-in ring: both indexes 0. Bytes and times are kept.
void MidiResetInRing(DEVICE_MIDI_BUFFER* ring);

// Restart set-up of a MIDI-out ring: both indexes 0, `factor` free pacing slots, slot indexes 0,
// the window of the factor, last_time 0. Bytes and times are kept. The factor is the device's
// (2 or 8); any other is raised to a power of two and clamped to 1..16 (the pacing slots).
void MidiResetOutRing(DEVICE_MIDI_BUFFER* ring, uint32_t factor);

// Bytes a MIDI quadlet carries: 0 for label 0x80, 1..3 for 0x81..0x83, -1 for any other label.
int MidiLabelByteCount(uint8_t label);

// Builds a quadlet in wire byte order from its four wire bytes.
uint32_t MidiWireQuadlet(uint8_t label, uint8_t b1, uint8_t b2, uint8_t b3);

// Receive side: stores the bytes of one received quadlet with the packet's receive time. A label
// 0x81..0x83 stores 1..3 bytes (wire bytes 1..3 in order); 0x80 stores nothing; any other label
// is refused. A null ring (a port without a ring) stores nothing. When the ring is full (one
// entry short of the client's read index) the remaining bytes are dropped rather than written
// over entries the client has not read. write_index is published after the bytes.
VorlMidiInCounts MidiStoreQuadlet(DEVICE_MIDI_BUFFER* ring, uint64_t timeNs, uint32_t quadlet);

// Send side, once per data packet before its blocks: frees the pacing slots, oldest first, whose
// byte left outside the window before `presentationTime`, stopping at the first inside it. A
// slot whose time lies after `presentationTime` (the times restarted) is freed too. The slots in
// use are taken to be the (factor - pacing_free) before pacing_index; pacing_oldest is written
// for the client's information.
void MidiFreePacingSlots(DEVICE_MIDI_BUFFER* ring, uint32_t presentationTime);

// Send side, once per data block of the ring's port: the quadlet for that block, carrying the
// byte at the ring's read index when a pacing slot is free and the byte is due (time 0, at most
// kMidiLookAheadNs after `nowNs`, or more than kMidiMaxDueLeadNs after it), else the no-data
// quadlet. Bytes leave strictly in ring order: a head that is not yet due holds back the bytes
// behind it. The byte sent is marked kMidiTimeSent and the read index moves past it and past any
// entries already marked sent.
uint32_t MidiTakeQuadlet(DEVICE_MIDI_BUFFER* ring, uint32_t presentationTime, uint64_t nowNs);
