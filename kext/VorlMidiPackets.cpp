/*
 * Moves one quadlet per data block between a packet and the ring of the port that block's counter
 * selects. The caller builds a layout first, and both directions check it against the packet size
 * before their loop. Pacing and read or write indexes live in the rings, so nothing is kept here
 * between packets.
 */
#include "kext/VorlMidiPackets.h"

#include "kext/VorlUtils.h"

#include <cstring>

namespace {

constexpr size_t kQuadletBytes = 4;

constexpr uint32_t PortOfBlock(uint8_t dbc, uint32_t block) {
    // Adding in 32 bits before masking carries the port across the counter's wrap: dbc 254 with
    // block 3 gives 257 & 7 = 1, the port of counter value 1.
    return (dbc + block) & (kMidiPortsPerStream - 1);
}

constexpr size_t MidiQuadletOffset(const VorlMidiBlockLayout& layout, uint32_t block) {
    return (size_t{block} * layout.dbs + layout.midi_quadlet) * kQuadletBytes;
}

} // namespace

VorlMidiBlockLayout MidiBlockLayout(uint32_t blocks, uint32_t audioChannels, bool dualWire) {
    const uint32_t audioQuadlets = dualWire ? 2 * audioChannels : audioChannels;
    return {blocks, audioQuadlets + 1, audioQuadlets};
}

bool MidiLayoutFits(const VorlMidiBlockLayout& layout, size_t bytes) {
    // Also refuses a dbs of 0, as no index is below it, so the division below cannot have a zero
    // divisor.
    if (layout.midi_quadlet >= layout.dbs) {
        return false;
    }
    // Divided rather than multiplied, so that no layout value can overflow the comparison.
    const uint64_t blockBytes = uint64_t{layout.dbs} * kQuadletBytes;
    return layout.blocks <= bytes / blockBytes;
}

bool MidiReadDataBlocks(const uint8_t* data, size_t bytes, const VorlMidiBlockLayout& layout,
                        uint8_t dbc, const VorlMidiStreamRings& rings, uint64_t timeNs,
                        VorlMidiInCounts& counts) {
    if (!MidiLayoutFits(layout, bytes)) {
        return false;
    }
    for (uint32_t b = 0; b < layout.blocks; ++b) {
        uint32_t quadlet;
        std::memcpy(&quadlet, data + MidiQuadletOffset(layout, b), kQuadletBytes);
        const VorlMidiInCounts one = MidiStoreQuadlet(rings[PortOfBlock(dbc, b)], timeNs, quadlet);
        counts.stored += one.stored;
        counts.dropped += one.dropped;
        counts.refused += one.refused;
    }
    return true;
}

bool MidiFillDataBlocks(uint8_t* data, size_t bytes, const VorlMidiBlockLayout& layout, uint8_t dbc,
                        const VorlMidiStreamRings& rings, uint32_t presentationTime, uint64_t nowNs,
                        uint32_t& sent) {
    if (!MidiLayoutFits(layout, bytes) || presentationTime >= kCycleTimerWrapTicks) {
        return false;
    }
    // Must precede the block loop, since MidiTakeQuadlet yields no data while a ring has no free
    // slot.
    for (DEVICE_MIDI_BUFFER* ring : rings) {
        MidiFreePacingSlots(ring, presentationTime);
    }
    const uint8_t noData[kQuadletBytes] = {kMidiLabelNoData, 0, 0, 0};
    for (uint32_t b = 0; b < layout.blocks; ++b) {
        const uint32_t quadlet =
            MidiTakeQuadlet(rings[PortOfBlock(dbc, b)], presentationTime, nowNs);
        // A sent byte carries label 0x81, so even a MIDI byte of 0 differs from no data and is
        // counted.
        if (std::memcmp(&quadlet, noData, kQuadletBytes) != 0) {
            ++sent;
        }
        std::memcpy(data + MidiQuadletOffset(layout, b), &quadlet, kQuadletBytes);
    }
    return true;
}
