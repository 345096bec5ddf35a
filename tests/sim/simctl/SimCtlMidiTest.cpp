// olbin-simctl's side of the MIDI area on an area of its own: bytes queued on a MIDI-out ring
// with their due time and the write index last, the room a ring has (one entry stays free), the
// MIDI-in rings taken and given back across the index wrap, and the monitor's line.
#include "sim/simctl/SimCtlMidi.h"

#include "sim/simctl/SimCtlDriver.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace olbin::simctl {
namespace {

// The storage is made of uint64_t so that the cast to DEVICE_MIDI_BUFFER starts on an eight-byte
// boundary, and make_unique zeroes it, so each ring begins empty with both indexes at 0.
struct Area {
    std::unique_ptr<uint64_t[]> memory = std::make_unique<uint64_t[]>(kMidiAreaSize / 8);
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(memory.get()); }
    // The MIDI-out rings lie behind all the MIDI-in rings: slot 2 port 5 is entry
    // kMidiBuffersPerDirection + 2 * kMidiBuffersPerSlot + 5, while in() finds the same port
    // without the first term.
    DEVICE_MIDI_BUFFER& out(uint32_t slot, uint32_t port) {
        return reinterpret_cast<DEVICE_MIDI_BUFFER*>(
            bytes())[kMidiBuffersPerDirection + slot * kMidiBuffersPerSlot + port];
    }
    DEVICE_MIDI_BUFFER& in(uint32_t slot, uint32_t port) {
        return reinterpret_cast<DEVICE_MIDI_BUFFER*>(bytes())[slot * kMidiBuffersPerSlot + port];
    }
};

TEST(SimCtlMidi, QueuedBytesCarryTheirDueTimeInTheirSlotsAndPortsRing) {
    Area area;
    const std::vector<uint8_t> bytes = {0x90, 0x3C, 0x7F};
    queue_midi_out(area.bytes(), 2, 5, 123456789, bytes);
    const DEVICE_MIDI_BUFFER& ring = area.out(2, 5);
    EXPECT_EQ(ring.write_index, 3u);
    EXPECT_EQ(ring.read_index, 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ring.bytes[i], bytes[i]);
        EXPECT_EQ(ring.byte_time[i], 123456789u);
    }
    // A wrong port step or a missing direction offset would put the bytes into one of these two
    // rings.
    EXPECT_EQ(area.out(2, 4).write_index, 0u) << "the neighbouring ring";
    EXPECT_EQ(area.in(2, 5).write_index, 0u) << "the MIDI-in ring of the same port";
}

TEST(SimCtlMidi, AFullRingTakesNothingAndSaysHowMuchRoomItHas) {
    struct Case {
        const char* name;
        uint32_t write;
        uint32_t read;
        size_t bytes;
        bool fits;
    };
    // Room is (read - write - 1) modulo 1024, because a full ring must stay distinguishable from
    // an empty one. Equal indexes leave 1023, write 9 with read 10 leaves 0, and write 1020 with
    // read 1000 leaves 1003. In the last case 1028 and 2052 both reduce to 4, so that ring counts
    // as empty.
    const Case kCases[] = {
        {"empty ring, 1023 bytes", 0, 0, 1023, true},
        {"empty ring, 1024 bytes", 0, 0, 1024, false},
        {"one entry before the reader", 9, 10, 1, false},
        {"across the wrap", 1020, 1000, 3, true},
        {"indexes out of range are taken modulo the ring", 1024 + 4, 2048 + 4, 1023, true},
    };
    for (const Case& c : kCases) {
        Area area;
        DEVICE_MIDI_BUFFER& ring = area.out(0, 0);
        ring.write_index = c.write;
        ring.read_index = c.read;
        const std::vector<uint8_t> bytes(c.bytes, 0x55);
        if (c.fits) {
            EXPECT_NO_THROW(queue_midi_out(area.bytes(), 0, 0, kMidiTimeAtOnce, bytes)) << c.name;
            // The stored index is reduced even when it started out of range: 1028 + 1023 = 2051
            // becomes 3, one entry behind the reader at 4.
            EXPECT_EQ(ring.write_index, (c.write + c.bytes) & kMidiRingIndexMask) << c.name;
        } else {
            EXPECT_THROW(queue_midi_out(area.bytes(), 0, 0, kMidiTimeAtOnce, bytes), SimCtlError)
                << c.name;
            // Queueing is all or nothing: a refusal leaves the index where it was, so the reader
            // sees no part of the message.
            EXPECT_EQ(ring.write_index, c.write) << c.name << ": nothing queued";
        }
    }
}

TEST(SimCtlMidi, ReceivedBytesAreTakenOnceAcrossTheWrap) {
    Area area;
    DEVICE_MIDI_BUFFER& ring = area.in(4, 15);
    // The three bytes sit in entries 1022, 1023 and 0, and the write index 1 is one past the last
    // of them. Taking them moves the read index to 1, where equal indexes mean empty, so the
    // second call returns nothing.
    ring.read_index = 1022;
    ring.bytes[1022] = 0x90;
    ring.bytes[1023] = 0x3C;
    ring.bytes[0] = 0x7F;
    ring.write_index = 1;
    EXPECT_EQ(take_midi_in(area.bytes(), 4, 15), (std::vector<uint8_t>{0x90, 0x3C, 0x7F}));
    EXPECT_EQ(ring.read_index, 1u);
    EXPECT_TRUE(take_midi_in(area.bytes(), 4, 15).empty());
}

TEST(SimCtlMidi, SkippingGivesBackEveryMidiInRingAndNoMidiOutRing) {
    Area area;
    area.in(0, 0).write_index = 7;
    area.in(4, 15).write_index = 1000;
    area.out(1, 1).write_index = 3;
    // Skipping moves each MIDI-in read index up to its write index, which drops the waiting bytes
    // without returning them.
    skip_midi_in(area.bytes());
    EXPECT_EQ(area.in(0, 0).read_index, 7u);
    EXPECT_EQ(area.in(4, 15).read_index, 1000u);
    EXPECT_EQ(area.out(1, 1).read_index, 0u) << "the driver reads the MIDI-out rings";
}

TEST(SimCtlMidi, TheMonitorLineNamesSlotAndPortAndPrintsHex) {
    const std::vector<uint8_t> bytes = {0x90, 0x3C, 0x00, 0xF7};
    EXPECT_EQ(midi_line(0, 1, bytes), "slot 0 port 1: 90 3C 00 F7");
    // Each byte brings its own leading space, so a line without bytes ends at the colon.
    EXPECT_EQ(midi_line(4, 15, {}), "slot 4 port 15:");
}

} // namespace
} // namespace olbin::simctl
