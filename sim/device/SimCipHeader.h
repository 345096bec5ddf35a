// The two-quadlet CIP header of an AM824 stream (IEC 61883-1 and -6) as the simulated devices
// write and check it, and the SYT time stamp arithmetic on bus cycles.
//
// Wire layout (big-endian, the first 8 bytes of every packet's payload):
//   quadlet 0: 00 | SID (6 bits) | DBS (8) | FN (2) QPC (3) SPH (1) reserved (2) | DBC (8)
//   quadlet 1: 10 | FMT (6 bits) | FDF (8) | SYT (16)
// SYT: bits 12..15 the low four bits of the cycle count the stamp falls in, bits 0..11 the tick
// offset in that cycle (0..3071); 0xFFFF = no time stamp.
//
// Bus time here is absolute: ticks of 24.576 MHz counted from bus cycle 0 (cycle n starts at
// n x 3072), never wrapping. Bus cycle n is cycle n mod 8000 of its second, and 8000 is a
// multiple of 16, so the SYT's cycle nibble is simply n mod 16. Header only; any context.
#pragma once

#include "shared/bus_timing.h"
#include "shared/cip_header.h"

#include <cstdint>

namespace olbin::sim::cip {

using iec61883::kCipHeaderBytes;
using iec61883::kEoh0;
using iec61883::kEoh1;
using iec61883::kEohMask;
using iec61883::kFdfNoData;
using iec61883::kFmtAm824;
using iec61883::kLabelMbla24;
using iec61883::kMidiNoDataQuadlet;
using iec61883::kNoSyt;
using iec61883::kSidMask;
using ieee1394::kTicksPerCycle;
using ieee1394::kTicksPerSecond;
// A reader places a SYT within 8 cycles of the cycle it arrived in.
using iec61883::kSytCycles;

struct Header {
    uint8_t sid = 0;
    uint8_t dbs = 0;
    uint8_t dbc = 0;
    uint8_t fmt = kFmtAm824;
    uint8_t fdf = 0;
    uint16_t syt = kNoSyt;
    // FN, QPC, SPH and the reserved bits of quadlet 0 (0 in every AM824 stream).
    uint8_t fraction_bits = 0;
    // Both end-of-header markers as IEC 61883-1 has them.
    bool markers_valid = true;
};

inline void write_header(uint8_t* out, const Header& h) {
    out[0] = static_cast<uint8_t>(kEoh0 | (h.sid & kSidMask));
    out[1] = h.dbs;
    out[2] = h.fraction_bits;
    out[3] = h.dbc;
    out[4] = static_cast<uint8_t>(kEoh1 | (h.fmt & 0x3F));
    out[5] = h.fdf;
    out[6] = static_cast<uint8_t>(h.syt >> 8);
    out[7] = static_cast<uint8_t>(h.syt);
}

// `in` must hold kCipHeaderBytes.
inline Header read_header(const uint8_t* in) {
    Header h;
    h.sid = in[0] & kSidMask;
    h.dbs = in[1];
    h.fraction_bits = in[2];
    h.dbc = in[3];
    h.fmt = in[4] & 0x3F;
    h.fdf = in[5];
    h.syt = static_cast<uint16_t>(in[6] << 8 | in[7]);
    h.markers_valid = (in[0] & kEohMask) == kEoh0 && (in[4] & kEohMask) == kEoh1;
    return h;
}

// The SYT of absolute tick `ticks`.
constexpr uint16_t syt_of_ticks(uint64_t ticks) {
    const uint64_t cycle = ticks / kTicksPerCycle;
    return static_cast<uint16_t>((cycle % kSytCycles) << 12 | ticks % kTicksPerCycle);
}

// Ticks from the start of bus cycle `cycle` to the time `syt` names, taking the time within
// eight cycles either side of that start: negative for a stamp in the past. `syt` must not be
// kNoSyt, and its offset must be below 3072 (syt_offset_valid).
constexpr int64_t syt_lead_ticks(uint16_t syt, uint64_t cycle) {
    int64_t cycles = static_cast<int64_t>(syt >> 12) - static_cast<int64_t>(cycle % kSytCycles);
    if (cycles < 0) {
        cycles += kSytCycles;
    }
    if (cycles >= static_cast<int64_t>(kSytCycles / 2)) {
        cycles -= kSytCycles;
    }
    return cycles * kTicksPerCycle + (syt & 0xFFF);
}

constexpr bool syt_offset_valid(uint16_t syt) {
    return (syt & 0xFFF) < kTicksPerCycle;
}

static_assert(syt_of_ticks(17 * 3072 + 5) == (1 << 12 | 5));
static_assert(syt_lead_ticks(syt_of_ticks(100 * 3072 + 4000), 100) == 4000);
static_assert(syt_lead_ticks(syt_of_ticks(100 * 3072 - 10), 100) == -10);

} // namespace olbin::sim::cip
