// Helpers of the MIDI ring tests: a ring with guard bytes on both sides, a client that fills a
// MIDI-out ring the way the layout asks, and a virtual packet clock (presentation ticks and
// uptime moving together, as on a stream at 48 kHz).
#pragma once

#include "kext/VorlMidiRings.h"
#include "kext/VorlUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace midi_test {

inline constexpr uint8_t kGuardByte = 0xA5;
inline constexpr size_t kGuardBytes = 256;

// One ring between two guard regions, so a test can prove nothing outside it was written.
struct GuardedRing {
    alignas(8) uint8_t before[kGuardBytes];
    DEVICE_MIDI_BUFFER ring;
    uint8_t after[kGuardBytes];

    GuardedRing() {
        std::memset(before, kGuardByte, sizeof before);
        std::memset(&ring, 0, sizeof ring);
        std::memset(after, kGuardByte, sizeof after);
    }
    bool GuardsIntact() const {
        return std::all_of(std::begin(before), std::end(before),
                           [](uint8_t b) { return b == kGuardByte; }) &&
               std::all_of(std::begin(after), std::end(after),
                           [](uint8_t b) { return b == kGuardByte; });
    }
};

inline std::unique_ptr<GuardedRing> MakeRing() {
    return std::make_unique<GuardedRing>();
}

inline std::unique_ptr<GuardedRing> MakeOutRing(uint32_t factor) {
    auto r = MakeRing();
    MidiResetOutRing(&r->ring, factor);
    return r;
}

// The client's side of a MIDI-out ring: entry data first, then write_index.
inline void ClientPush(DEVICE_MIDI_BUFFER& ring, uint8_t byte, uint64_t dueNs = kMidiTimeAtOnce) {
    const uint32_t w = ring.write_index & kMidiRingIndexMask;
    ring.bytes[w] = byte;
    ring.byte_time[w] = dueNs;
    ring.write_index = (w + 1) & kMidiRingIndexMask;
}

// The client's side of a MIDI-in ring: everything between read and write index.
inline std::vector<uint8_t> ClientDrain(DEVICE_MIDI_BUFFER& ring) {
    std::vector<uint8_t> out;
    uint32_t r = ring.read_index & kMidiRingIndexMask;
    const uint32_t w = ring.write_index & kMidiRingIndexMask;
    while (r != w) {
        out.push_back(ring.bytes[r]);
        r = (r + 1) & kMidiRingIndexMask;
    }
    ring.read_index = r;
    return out;
}

inline uint8_t WireByte(uint32_t quadlet, int i) {
    uint8_t wire[4];
    std::memcpy(wire, &quadlet, 4);
    return wire[i];
}

inline bool CarriesByte(uint32_t quadlet) {
    return WireByte(quadlet, 0) == kMidiLabelOneByte;
}

// Presentation time and uptime of consecutive data packets: ticks advance by `ticksPerPacket`
// (4096 at 48 kHz, 8 frames of 512 ticks), uptime by the same span in ns (3072 ticks = 125 us).
struct PacketClock {
    uint64_t ticks = 0;
    uint64_t start_ns = 1000000000; // uptime at tick 0: the computer has run for a second
    uint32_t ticks_per_packet = 4096;

    uint32_t Presentation() const { return static_cast<uint32_t>(ticks % kCycleTimerWrapTicks); }
    uint64_t NowNs() const { return start_ns + ticks * 125000 / kTicksPerCycle; }
    void Next() { ticks += ticks_per_packet; }
    void AdvanceNs(uint64_t ns) { ticks += ns * kTicksPerCycle / 125000; }
};

} // namespace midi_test
