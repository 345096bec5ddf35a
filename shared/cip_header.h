// Field values of the two-quadlet CIP header of an AM824 stream (IEC 61883-1 and -6) that the
// driver writes and reads and the simulated devices check, and the AM824 labels both use.
//
// Wire layout (big-endian, the first 8 bytes of every packet's payload):
//   quadlet 0: 00 | SID (6 bits) | DBS (8) | FN (2) QPC (3) SPH (1) reserved (2) | DBC (8)
//   quadlet 1: 10 | FMT (6 bits) | FDF (8) | SYT (16)
//
// Header only, no state.
#pragma once

#include <cstdint>

namespace iec61883 {

inline constexpr uint32_t kCipHeaderBytes = 8;
inline constexpr uint8_t kFmtAm824 = 0x10;
// FDF of a packet without data blocks.
inline constexpr uint8_t kFdfNoData = 0xFF;
// A SYT of all ones: the packet carries no presentation time stamp.
inline constexpr uint16_t kNoSyt = 0xFFFF;
// A SYT names a time within this many cycles.
inline constexpr uint32_t kSytCycles = 16;
// SID: the node number of the sender.
inline constexpr uint8_t kSidMask = 0x3F;
// End-of-header bits in the top two bits of each quadlet's first byte: 00 in quadlet 0, 10 in
// quadlet 1.
inline constexpr uint8_t kEohMask = 0xC0;
inline constexpr uint8_t kEoh0 = 0x00;
inline constexpr uint8_t kEoh1 = 0x80;

// AM824 labels: 24-bit multi-bit linear audio, and a MIDI slot without data.
inline constexpr uint8_t kLabelMbla24 = 0x40;
inline constexpr uint32_t kMidiNoDataQuadlet = 0x80000000;

} // namespace iec61883
