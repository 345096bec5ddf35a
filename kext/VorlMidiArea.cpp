/*
 * Treats one block of memory as an array of MIDI rings, ordered by direction, then slot, then
 * port. Lookups and assignments both go through one bounds-checked address calculation, so an
 * invalid area or number ends in a null ring or a count of zero.
 */
#include "kext/VorlMidiArea.h"

#include "kext/VorlMidiRings.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr uint32_t kInBase = 0;
constexpr uint32_t kOutBase = kMidiBuffersPerDirection;
// Marks an in-ring assignment, which has no pacing.
constexpr uint32_t kNoPacing = 0;

} // namespace

VorlMidiArea::VorlMidiArea(void* base, size_t bytes) {
    const auto address = reinterpret_cast<uintptr_t>(base);
    // A block that fails a test leaves first_ring null, which each lookup checks.
    if (base != nullptr && address % alignof(DEVICE_MIDI_BUFFER) == 0 && bytes >= kMidiAreaSize) {
        first_ring = static_cast<DEVICE_MIDI_BUFFER*>(base);
    }
}

DEVICE_MIDI_BUFFER* VorlMidiArea::InRing(uint32_t slot, uint32_t port) const {
    return Ring(kInBase, slot, port);
}

DEVICE_MIDI_BUFFER* VorlMidiArea::OutRing(uint32_t slot, uint32_t port) const {
    return Ring(kOutBase, slot, port);
}

uint32_t VorlMidiArea::AssignInRings(uint32_t slot, uint32_t firstPort, uint32_t portCount,
                                     VorlMidiStreamRings& rings) const {
    return Assign(kInBase, slot, firstPort, portCount, kNoPacing, rings);
}

uint32_t VorlMidiArea::AssignOutRings(uint32_t slot, uint32_t firstPort, uint32_t portCount,
                                      uint32_t pacingFactor, VorlMidiStreamRings& rings) const {
    return Assign(kOutBase, slot, firstPort, portCount, pacingFactor, rings);
}

DEVICE_MIDI_BUFFER* VorlMidiArea::Ring(uint32_t directionBase, uint32_t slot, uint32_t port) const {
    if (first_ring == nullptr || slot >= pelm::vorl::kDeviceSlots || port >= kMidiBuffersPerSlot) {
        return nullptr;
    }
    // Slot 2, port 3 with 16 rings per slot lies 2 * 16 + 3 = 35 rings past the direction's base.
    return first_ring + directionBase + slot * kMidiBuffersPerSlot + port;
}

uint32_t VorlMidiArea::Assign(uint32_t directionBase, uint32_t slot, uint32_t firstPort,
                              uint32_t portCount, uint32_t pacingFactor,
                              VorlMidiStreamRings& rings) const {
    // Done before the early return, so no ring from an earlier assignment survives in the record.
    std::fill(std::begin(rings), std::end(rings), nullptr);
    // This probe also proves firstPort is below kMidiBuffersPerSlot, so the unsigned subtraction
    // below cannot wrap and the loop's lookups cannot yield null. With 16 rings, firstPort 14
    // leaves at most 2.
    if (Ring(directionBase, slot, firstPort) == nullptr) {
        return 0;
    }
    const uint32_t count =
        std::min({portCount, kMidiPortsPerStream, kMidiBuffersPerSlot - firstPort});
    for (uint32_t p = 0; p < count; ++p) {
        DEVICE_MIDI_BUFFER* ring = Ring(directionBase, slot, firstPort + p);
        if (directionBase == kOutBase) {
            MidiResetOutRing(ring, pacingFactor);
        } else {
            MidiResetInRing(ring);
        }
        rings[p] = ring;
    }
    return count;
}
