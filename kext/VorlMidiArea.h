// A view of the MIDI area: finds the ring of a device slot, port and direction, and gives each
// stream its rings at a streaming restart.
//
// The bus manager owns the memory (page aligned, shared with user space, alive as long as the
// manager); this class only holds its address, so it is copied freely. Ring lookups may be made
// from any context; the port assignment runs on the work loop while streaming is stopped.
#pragma once

#include "kext/VorlMidiPackets.h"
#include "shared/vorl_midi_buffer.h"

#include <cstddef>
#include <cstdint>

class VorlMidiArea {
public:
    // No area: every lookup yields null and no port gets a ring.
    VorlMidiArea() = default;
    // The area at `base` of `bytes` bytes. It stays without an area unless `base` is 8-byte
    // aligned (the rings hold 64-bit times) and `bytes` holds all kMidiAreaBuffers rings.
    VorlMidiArea(void* base, size_t bytes);

    bool IsValid() const { return first_ring != nullptr; }

    // MIDI-in ring (device to computer) of slot 0..4 and port 0..15; null outside those ranges.
    DEVICE_MIDI_BUFFER* InRing(uint32_t slot, uint32_t port) const;
    // MIDI-out ring (computer to device) of slot 0..4 and port 0..15; null outside those ranges.
    DEVICE_MIDI_BUFFER* OutRing(uint32_t slot, uint32_t port) const;

    // Gives a receive stream of slot `slot` its MIDI-in rings: its port p (p below `portCount`
    // and below kMidiPortsPerStream) gets the slot's ring firstPort + p while that number stays
    // below kMidiBuffersPerSlot, and the ring is reset (MidiResetInRing). Every other entry of
    // `rings` becomes null. Returns the rings assigned; the caller's per-slot port counter
    // advances by that many, so the slot's next stream continues after them.
    uint32_t AssignInRings(uint32_t slot, uint32_t firstPort, uint32_t portCount,
                           VorlMidiStreamRings& rings) const;
    // The same for a send stream and the slot's MIDI-out rings, each reset with the device's
    // pacing factor (MidiResetOutRing).
    uint32_t AssignOutRings(uint32_t slot, uint32_t firstPort, uint32_t portCount,
                            uint32_t pacingFactor, VorlMidiStreamRings& rings) const;

private:
    DEVICE_MIDI_BUFFER* Ring(uint32_t directionBase, uint32_t slot, uint32_t port) const;
    uint32_t Assign(uint32_t directionBase, uint32_t slot, uint32_t firstPort, uint32_t portCount,
                    uint32_t pacingFactor, VorlMidiStreamRings& rings) const;

    DEVICE_MIDI_BUFFER* first_ring = nullptr;
};
