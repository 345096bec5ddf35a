// The shape of one stream on the wire and in memory: data blocks, packet and slot sizes, the
// bandwidth asked of the resource manager, the CIP header template (IEC 61883-1/-6), and where
// the packet slots and header-only buffers lie in the stream's DMA buffer.
//
// Stateless; any context.
#pragma once

#include "shared/cip_header.h"

#include <cstdint>

inline constexpr uint32_t kIsochPageBytes = 4096;
using iec61883::kCipHeaderBytes;
// In front of each received packet's data: the receive status quadlet and the isochronous
// header quadlet, host order.
inline constexpr uint32_t kReceivePrefixBytes = 8;
// A receive slot holds this much beyond the data blocks of a full data packet: the prefix, the
// CIP header and 8 bytes to spare.
inline constexpr uint32_t kReceiveSlotExtraBytes = 24;
// Every isochronous packet costs this much bandwidth beyond its data blocks (header, CIP
// header, CRC and gap).
inline constexpr uint32_t kIsochOverheadBytes = 20;
inline constexpr uint32_t kHeaderOnlyBytes = 8;

// How one stream is laid out, from its entry and the bus rate.
struct VorlStreamGeometry {
    uint32_t dbs;      // audio + MIDI quadlets per block as the stream counts them
    uint32_t wire_dbs; // DBS on the wire: 2 x audio + MIDI for a dual-wire stream
    uint32_t blocks;   // data blocks of one data packet
    uint32_t frames_per_packet;
    uint32_t syt_interval;
    uint8_t fdf;              // SFC of the rate carried (half the bus rate when dual-wire)
    uint32_t bandwidth_bytes; // asked of the resource manager
    uint32_t send_payload_bytes;
    uint32_t receive_slot_bytes;
};

VorlStreamGeometry StreamGeometry(uint32_t rate, uint32_t audioChannels, bool hasMidi,
                                  bool dualWire);

// The 8-byte CIP header in wire order: SID (node id & 0x3F), DBS, DBC 0, FMT AM824, FDF and
// SYT 0xFFFF.
void MakeCipTemplate(uint8_t out[8], uint16_t nodeId, uint32_t wireDbs, uint8_t fdf);

// The SYT field (bytes 6-7, big-endian) and DBC (byte 3) of a CIP header in wire order.
inline uint16_t CipSyt(const uint8_t* cip) {
    return static_cast<uint16_t>(cip[6] << 8 | cip[7]);
}
inline void SetCipSyt(uint8_t* cip, uint16_t syt) {
    cip[6] = static_cast<uint8_t>(syt >> 8);
    cip[7] = static_cast<uint8_t>(syt);
}

// Where the packets of a ring lie in their DMA buffer. Payload slots follow each other from the
// first page boundary at or after the buffer's start; a slot that would cross a page boundary
// starts at that boundary instead, and a slot larger than a page starts at a page boundary and
// spans whole pages. The header-only buffers (send) follow at an 8-byte boundary.
class VorlDmaLayout {
public:
    // `firstSlotOffset`: bytes from the buffer's start to its first page boundary (0 for a
    // page-aligned buffer); the buffer's size does not depend on it.
    VorlDmaLayout(uint32_t slotBytes, uint32_t packets, bool headerOnlyBuffers,
                  uint32_t firstSlotOffset = 0);

    uint32_t SlotOffset(uint32_t packet) const;
    uint32_t HeaderOnlyOffset(uint32_t packet) const;
    // Bytes from the first slot to the end of the last one.
    uint32_t PayloadExtent() const { return extent_; }
    uint32_t BufferBytes() const { return buffer_bytes_; }

private:
    uint32_t slot_bytes_;
    uint32_t first_slot_offset_;
    uint32_t slots_per_page_; // slots that share a page (0: each slot spans pages)
    uint32_t pages_per_slot_;
    uint32_t extent_;
    uint32_t header_only_offset_;
    uint32_t buffer_bytes_;
};
