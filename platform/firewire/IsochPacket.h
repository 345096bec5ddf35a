// One isochronous packet as the bus carries it, and the wire format of its header quadlet.
//
// Header quadlet (IEEE 1394 isochronous packet, as a number): data length in bytes << 16 |
// tag << 14 | channel << 8 | tcode 0xA << 4 | sy. The payload is the data as bytes on the wire:
// big-endian quadlets, the CIP header first for audio streams. Lengths are whole bytes; the bus
// does not pad.
#pragma once

#include <cstdint>
#include <span>

namespace olbin::firewire {

inline constexpr uint32_t kIsochTCode = 0xA;
// Largest payload the bus carries (the S800 maximum); a longer packet is dropped and counted.
inline constexpr uint32_t kMaxIsochPayloadBytes = 4096;

constexpr uint32_t isoch_header(uint32_t length, uint32_t tag, uint32_t channel, uint32_t sy) {
    return (length & 0xFFFF) << 16 | (tag & 3) << 14 | (channel & 0x3F) << 8 | kIsochTCode << 4 |
           (sy & 0xF);
}
constexpr uint32_t isoch_header_length(uint32_t header) {
    return header >> 16;
}
constexpr uint32_t isoch_header_tag(uint32_t header) {
    return header >> 14 & 3;
}
constexpr uint32_t isoch_header_channel(uint32_t header) {
    return header >> 8 & 0x3F;
}
constexpr uint32_t isoch_header_tcode(uint32_t header) {
    return header >> 4 & 0xF;
}
constexpr uint32_t isoch_header_sy(uint32_t header) {
    return header & 0xF;
}

// The cycle a packet travels in.
struct IsochCycle {
    // Cycle count since the bus's first cycle (never wraps).
    uint64_t cycle = 0;
    // The cycle-timer register value at the start of the cycle (tick offset 0).
    uint32_t cycle_time = 0;
    // Machine uptime in ns at the start of the cycle.
    uint64_t uptime_ns = 0;
};

// A packet on the bus. `payload` stays valid only during the call that hands it out.
struct IsochPacketView {
    uint32_t header = 0;
    std::span<const uint8_t> payload;

    uint32_t channel() const { return isoch_header_channel(header); }
};

} // namespace olbin::firewire
