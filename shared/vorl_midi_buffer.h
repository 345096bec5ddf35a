// The MIDI area's record: one byte ring with due times and pacing fields per device slot, MIDI
// port and direction, and the layout of the 160 rings in the area that the control user client
// maps read-write (memory type 0).
//
// The area is shared with user space without a lock: every ring has one producer and one
// consumer (MIDI in: the driver writes, a client reads; MIDI out: a client writes, the driver
// reads and paces). All fields are in host byte order. A client may write anything into the
// area, so the driver code that reads it (VorlMidiRings) never trusts a value it finds there.
//
// Header only and free of kernel types, so a user-space client can include it for the layout.
#pragma once

#include "shared/selectors.h"
#include "shared/vorl_constants.h"

#include <cstddef>
#include <cstdint>

// Entries of one ring; an index step wraps after entry 1023.
inline constexpr uint32_t kMidiRingEntries = 1024;
inline constexpr uint32_t kMidiRingIndexMask = kMidiRingEntries - 1;
// Pacing slots of a MIDI-out ring; a ring uses the first pacing factor of them.
inline constexpr uint32_t kMidiPacingSlots = 16;

// byte_time of a MIDI-out entry: send at once, or already sent by the driver.
inline constexpr uint64_t kMidiTimeAtOnce = 0;
inline constexpr uint64_t kMidiTimeSent = 1;

struct DEVICE_MIDI_BUFFER {
    // Next entry the producer writes / the consumer reads, 0..1023. Empty when equal.
    uint32_t write_index;
    uint32_t read_index;
    // MIDI out only, written by the driver: presentation times (cycle-timer ticks below the 8 s
    // wrap) of the last bytes sent, one per pacing slot in use.
    uint32_t pacing_times[kMidiPacingSlots];
    // Bytes that may still leave before the oldest slot in use drops out of the window.
    uint32_t pacing_free;
    // Pacing factor - 1; the slot indexes below count modulo factor.
    uint32_t pacing_mask;
    // Slot that the next byte sent fills, and the oldest slot in use.
    uint32_t pacing_index;
    uint32_t pacing_oldest;
    // Ticks of presentation time in which at most factor bytes of the port leave.
    uint32_t pacing_window;
    uint32_t reserved;
    // Due time of the last byte sent that had one (system uptime, ns).
    uint64_t last_time;
    // Per entry. MIDI in: receive time of the byte (uptime, ns). MIDI out: uptime in ns at which
    // the byte is due, kMidiTimeAtOnce or kMidiTimeSent.
    uint64_t byte_time[kMidiRingEntries];
    uint8_t bytes[kMidiRingEntries];
};

static_assert(sizeof(DEVICE_MIDI_BUFFER) == 9320);
static_assert(alignof(DEVICE_MIDI_BUFFER) == 8);
static_assert(offsetof(DEVICE_MIDI_BUFFER, write_index) == 0);
static_assert(offsetof(DEVICE_MIDI_BUFFER, read_index) == 4);
static_assert(offsetof(DEVICE_MIDI_BUFFER, pacing_times) == 8);
static_assert(offsetof(DEVICE_MIDI_BUFFER, pacing_free) == 72);
static_assert(offsetof(DEVICE_MIDI_BUFFER, pacing_mask) == 76);
static_assert(offsetof(DEVICE_MIDI_BUFFER, pacing_index) == 80);
static_assert(offsetof(DEVICE_MIDI_BUFFER, pacing_oldest) == 84);
static_assert(offsetof(DEVICE_MIDI_BUFFER, pacing_window) == 88);
static_assert(offsetof(DEVICE_MIDI_BUFFER, reserved) == 92);
static_assert(offsetof(DEVICE_MIDI_BUFFER, last_time) == 96);
static_assert(offsetof(DEVICE_MIDI_BUFFER, byte_time) == 104);
static_assert(offsetof(DEVICE_MIDI_BUFFER, bytes) == 8296);

// Area layout: 80 MIDI-in rings from offset 0, then 80 MIDI-out rings from kMidiOutOffset.
// Ring (slot * 16 + port) of a direction belongs to device slot 0..4 (DEVICE_INFO.idx) and port
// 0..15; a slot's ports count through its transmitter (in) or receiver (out) entries in order.
inline constexpr uint32_t kMidiBuffersPerSlot = 16;
inline constexpr uint32_t kMidiBuffersPerDirection = pelm::vorl::kDeviceSlots * kMidiBuffersPerSlot;
inline constexpr uint32_t kMidiAreaBuffers = 2 * kMidiBuffersPerDirection;
inline constexpr uint32_t kMidiOutOffset = kMidiBuffersPerDirection * sizeof(DEVICE_MIDI_BUFFER);
inline constexpr uint32_t kMidiAreaSize = kMidiAreaBuffers * sizeof(DEVICE_MIDI_BUFFER);

static_assert(kMidiBuffersPerDirection == 80);
static_assert(kMidiOutOffset == 745600);
static_assert(kMidiAreaSize == 1491200);
static_assert(kMidiAreaSize == pelm::vorl::ioctl::kIoctlMemoryMIDIBuffersSize);
