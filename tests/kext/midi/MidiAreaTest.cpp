// The MIDI area: where each slot's rings lie, which area memory is accepted, and how a restart
// numbers each stream's ports through the slot's rings and resets them.
#include "kext/VorlMidiArea.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// An 8-byte aligned area with room to spare for the misalignment cases.
struct AreaMemory {
    std::vector<uint64_t> words = std::vector<uint64_t>(kMidiAreaSize / 8 + 1, 0);
    uint8_t* base() { return reinterpret_cast<uint8_t*>(words.data()); }
};

TEST(MidiArea, RingsLieAtTheirSlotAndPortOffsets) {
    AreaMemory m;
    const VorlMidiArea area(m.base(), kMidiAreaSize);
    ASSERT_TRUE(area.IsValid());
    const struct {
        uint32_t slot;
        uint32_t port;
        size_t in_offset;
        size_t out_offset;
    } kCases[] = {
        {0, 0, 0, 745600},
        {0, 1, 9320, 745600 + 9320},
        {1, 0, 16 * 9320, 745600 + 16 * 9320},
        {4, 15, 79 * 9320, 745600 + 79 * 9320}, // the last ring ends at 1,491,200
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(reinterpret_cast<uint8_t*>(area.InRing(c.slot, c.port)), m.base() + c.in_offset);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(area.OutRing(c.slot, c.port)),
                  m.base() + c.out_offset);
    }
    EXPECT_EQ(area.InRing(5, 0), nullptr);
    EXPECT_EQ(area.OutRing(0, 16), nullptr);
    EXPECT_EQ(area.OutRing(0xFFFFFFFF, 0xFFFFFFFF), nullptr);
}

TEST(MidiArea, AreaMemoryMustBeAlignedAndWhole) {
    AreaMemory m;
    EXPECT_FALSE(VorlMidiArea().IsValid());
    EXPECT_FALSE(VorlMidiArea(nullptr, kMidiAreaSize).IsValid());
    EXPECT_FALSE(VorlMidiArea(m.base(), kMidiAreaSize - 1).IsValid());
    EXPECT_FALSE(VorlMidiArea(m.base() + 4, kMidiAreaSize).IsValid());
    EXPECT_TRUE(VorlMidiArea(m.base(), kMidiAreaSize + 8).IsValid());
    VorlMidiStreamRings rings{};
    EXPECT_EQ(VorlMidiArea().AssignOutRings(0, 0, 4, 2, rings), 0u);
    EXPECT_EQ(VorlMidiArea().InRing(0, 0), nullptr);
}

TEST(MidiArea, StreamsOfASlotNumberTheirPortsOneAfterAnother) {
    AreaMemory m;
    const VorlMidiArea area(m.base(), kMidiAreaSize);
    const struct {
        uint32_t first;
        uint32_t ports;
        uint32_t assigned;
    } kCases[] = {
        {0, 5, 5},  // a first entry with 5 ports: rings 0..4
        {5, 5, 5},  // the second: rings 5..9
        {0, 12, 8}, // a stream has at most 8 ports
        {12, 8, 4}, // ports past ring 15 have none
        {16, 3, 0}, {0xFFFFFFFF, 3, 0}, {3, 0, 0},
    };
    for (const auto& c : kCases) {
        for (const bool out : {false, true}) {
            VorlMidiStreamRings rings;
            std::fill(std::begin(rings), std::end(rings), area.InRing(4, 4)); // stale pointers
            const uint32_t n = out ? area.AssignOutRings(2, c.first, c.ports, 2, rings)
                                   : area.AssignInRings(2, c.first, c.ports, rings);
            EXPECT_EQ(n, c.assigned) << c.first << " " << c.ports;
            for (uint32_t p = 0; p < kMidiPortsPerStream; ++p) {
                DEVICE_MIDI_BUFFER* want = p < c.assigned ? (out ? area.OutRing(2, c.first + p)
                                                                 : area.InRing(2, c.first + p))
                                                          : nullptr;
                EXPECT_EQ(rings[p], want) << c.first << " port " << p;
            }
        }
    }
}

TEST(MidiArea, AssignmentResetsTheRingsItHandsOut) {
    AreaMemory m;
    const VorlMidiArea area(m.base(), kMidiAreaSize);
    for (uint32_t port = 0; port < 3; ++port) {
        for (DEVICE_MIDI_BUFFER* r : {area.InRing(1, port), area.OutRing(1, port)}) {
            r->write_index = 500;
            r->read_index = 3;
            r->pacing_free = 0;
            r->bytes[7] = 0x99;
        }
    }
    VorlMidiStreamRings in{}, out{};
    ASSERT_EQ(area.AssignInRings(1, 0, 2, in), 2u);
    ASSERT_EQ(area.AssignOutRings(1, 0, 2, 8, out), 2u);
    for (uint32_t port = 0; port < 2; ++port) {
        EXPECT_EQ(in[port]->write_index, 0u);
        EXPECT_EQ(in[port]->read_index, 0u);
        EXPECT_EQ(in[port]->pacing_free, 0u); // MIDI-in rings have no pacing
        EXPECT_EQ(in[port]->bytes[7], 0x99);
        EXPECT_EQ(out[port]->write_index, 0u);
        EXPECT_EQ(out[port]->read_index, 0u);
        EXPECT_EQ(out[port]->pacing_free, 8u);
        EXPECT_EQ(out[port]->pacing_mask, 7u);
        EXPECT_EQ(out[port]->pacing_window, 63568u);
        EXPECT_EQ(out[port]->bytes[7], 0x99);
    }
    // The ring of a port that got none is left alone.
    EXPECT_EQ(area.OutRing(1, 2)->write_index, 500u);
    EXPECT_EQ(area.InRing(1, 2)->write_index, 500u);
}

} // namespace
