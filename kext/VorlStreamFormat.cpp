/*
 * Computes a stream's packet sizes and CIP header bytes from its rate and channel count, and
 * places packet slots in a DMA buffer. The functions keep no state. The layout class settles its
 * page packing and total size once in the constructor, and its offset queries are then plain
 * arithmetic on those values.
 */
#include "kext/VorlStreamFormat.h"

#include "kext/VorlUtils.h"

namespace {

constexpr uint32_t kDualWireAboveRate = 96000;

// Works for any nonzero unit, not just powers of two; value + unit - 1 must fit in 32 bits.
constexpr uint32_t RoundUp(uint32_t value, uint32_t unit) {
    return (value + unit - 1) / unit * unit;
}

} // namespace

VorlStreamGeometry StreamGeometry(uint32_t rate, uint32_t audioChannels, bool hasMidi,
                                  bool dualWire) {
    VorlStreamGeometry g{};
    const uint32_t midi = hasMidi ? 1 : 0;
    // Exactly 96000 still runs single-wire, even when dualWire is set.
    const bool dual = dualWire && rate > kDualWireAboveRate;
    g.syt_interval = GetSYTIntervalBySampleRate(rate);
    g.frames_per_packet = SamplingRateToSamplesPerFrameMax(rate);
    g.dbs = audioChannels + midi;
    // Only audio doubles: 8 channels with MIDI give 2 * 8 + 1 = 17 quadlets, against a dbs of 9.
    g.wire_dbs = dual ? 2 * audioChannels + midi : g.dbs;
    // A dual-wire block carries two frames.
    g.blocks = dual ? g.frames_per_packet / 2 : g.frames_per_packet;
    g.fdf = SampleRateToFDF(dual ? rate / 2 : rate);
    // The bandwidth is that of the undoubled stream at the full rate, dual-wire or not.
    g.bandwidth_bytes = g.syt_interval * g.dbs * 4 + kIsochOverheadBytes;
    g.send_payload_bytes = g.blocks * g.wire_dbs * 4 + kCipHeaderBytes;
    g.receive_slot_bytes = g.blocks * g.wire_dbs * 4 + kReceiveSlotExtraBytes;
    return g;
}

void MakeCipTemplate(uint8_t out[8], uint16_t nodeId, uint32_t wireDbs, uint8_t fdf) {
    out[0] = static_cast<uint8_t>(nodeId & iec61883::kSidMask);
    out[1] = static_cast<uint8_t>(wireDbs);
    out[2] = 0; // FN, QPC, SPH
    out[3] = 0; // DBC
    out[4] = iec61883::kEoh1 | iec61883::kFmtAm824;
    out[5] = fdf;
    // Placeholder: FillFirewireBuffers rewrites the SYT for each packet and advances the DBC after
    // each data packet.
    SetCipSyt(out, kNoSyt);
}

VorlDmaLayout::VorlDmaLayout(uint32_t slotBytes, uint32_t packets, bool headerOnlyBuffers,
                             uint32_t firstSlotOffset)
    : slot_bytes_(slotBytes), first_slot_offset_(firstSlotOffset % kIsochPageBytes) {
    // A zero size takes this branch too, which avoids dividing by it below.
    if (slot_bytes_ == 0 || slot_bytes_ > kIsochPageBytes) {
        slots_per_page_ = 0;
        pages_per_slot_ =
            slot_bytes_ == 0 ? 1 : RoundUp(slot_bytes_, kIsochPageBytes) / kIsochPageBytes;
    } else {
        slots_per_page_ = kIsochPageBytes / slot_bytes_;
        pages_per_slot_ = 1;
    }
    // SlotOffset needs the page fields set above; the zero check keeps packets - 1 from wrapping.
    extent_ = packets == 0 ? 0 : SlotOffset(packets - 1) - first_slot_offset_ + slot_bytes_;
    // The slots start within the first page, so the header-only buffers after a page plus the
    // extent never overlap them.
    header_only_offset_ = RoundUp(kIsochPageBytes + extent_ + 1, kHeaderOnlyBytes);
    buffer_bytes_ = headerOnlyBuffers ? header_only_offset_ + kHeaderOnlyBytes * packets
                                      : kIsochPageBytes + extent_ + 1;
}

uint32_t VorlDmaLayout::SlotOffset(uint32_t packet) const {
    if (slots_per_page_ == 0) {
        return first_slot_offset_ + packet * pages_per_slot_ * kIsochPageBytes;
    }
    // With 1500-byte slots, two share a page, so packet 5 lies at 2 * 4096 + 1500 = 9692.
    return first_slot_offset_ + packet / slots_per_page_ * kIsochPageBytes +
           packet % slots_per_page_ * slot_bytes_;
}

uint32_t VorlDmaLayout::HeaderOnlyOffset(uint32_t packet) const {
    return header_only_offset_ + packet * kHeaderOnlyBytes;
}
