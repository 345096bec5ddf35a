// The receive side of a MIDI-in ring: which labels carry bytes, what is stored with which time,
// the index wrap, and what happens when the client falls a whole ring behind.
#include "tests/kext/midi/MidiTestSupport.h"

#include <gtest/gtest.h>

namespace {

using midi_test::ClientDrain;
using midi_test::MakeRing;

constexpr uint64_t kTime = 123456789;

TEST(MidiReceive, OnlyMidiLabelsCarryBytes) {
    const struct {
        uint8_t label;
        uint32_t stored;
        uint32_t refused;
    } kCases[] = {
        {0x80, 0, 0}, // MIDI quadlet without data
        {0x81, 1, 0},
        {0x82, 2, 0},
        {0x83, 3, 0},
        // Same low bits as MIDI labels, but not MIDI: audio (0x40..0x43), reserved (0x84,
        // 0x85..0x87), no-data (0x00), and one that only looks right masked with 3 (0xC3).
        {0x84, 0, 1},
        {0x85, 0, 1},
        {0x87, 0, 1},
        {0x40, 0, 1},
        {0x41, 0, 1},
        {0x43, 0, 1},
        {0x00, 0, 1},
        {0x01, 0, 1},
        {0xC3, 0, 1},
        {0xFF, 0, 1},
    };
    for (const auto& c : kCases) {
        auto r = MakeRing();
        const VorlMidiInCounts got =
            MidiStoreQuadlet(&r->ring, kTime, MidiWireQuadlet(c.label, 0x11, 0x22, 0x33));
        EXPECT_EQ(got.stored, c.stored) << std::hex << int{c.label};
        EXPECT_EQ(got.refused, c.refused) << std::hex << int{c.label};
        EXPECT_EQ(got.dropped, 0u);
        EXPECT_EQ(r->ring.write_index, c.stored) << std::hex << int{c.label};
        const std::vector<uint8_t> all = {0x11, 0x22, 0x33};
        EXPECT_EQ(ClientDrain(r->ring), std::vector<uint8_t>(all.begin(), all.begin() + c.stored));
    }
}

TEST(MidiReceive, TwoByteQuadletStoresBothBytesWithTheReceiveTime) {
    auto r = MakeRing();
    r->ring.write_index = 10;
    r->ring.read_index = 10;
    MidiStoreQuadlet(&r->ring, kTime, MidiWireQuadlet(0x82, 0x90, 0x3C, 0x77));
    EXPECT_EQ(r->ring.write_index, 12u);
    EXPECT_EQ(r->ring.bytes[10], 0x90);
    EXPECT_EQ(r->ring.bytes[11], 0x3C);
    EXPECT_EQ(r->ring.byte_time[10], kTime);
    EXPECT_EQ(r->ring.byte_time[11], kTime);
    EXPECT_EQ(r->ring.bytes[12], 0); // the unused third byte is not stored
    EXPECT_TRUE(r->GuardsIntact());
}

TEST(MidiReceive, WriteIndexWrapsFromTheLastEntryToTheFirst) {
    auto r = MakeRing();
    r->ring.write_index = 1022;
    r->ring.read_index = 1000;
    MidiStoreQuadlet(&r->ring, kTime, MidiWireQuadlet(0x83, 0xA0, 0xA1, 0xA2));
    EXPECT_EQ(r->ring.write_index, 1u);
    EXPECT_EQ(r->ring.bytes[1022], 0xA0);
    EXPECT_EQ(r->ring.bytes[1023], 0xA1);
    EXPECT_EQ(r->ring.bytes[0], 0xA2);
    EXPECT_TRUE(r->GuardsIntact());
}

TEST(MidiReceive, FullRingDropsNewBytesAndKeepsUnreadOnes) {
    auto r = MakeRing();
    // 1023 stored bytes fill the ring: one entry stays free so that full never looks empty.
    for (uint32_t i = 0; i < 341; ++i) {
        const VorlMidiInCounts c = MidiStoreQuadlet(
            &r->ring, kTime + i,
            MidiWireQuadlet(0x83, uint8_t(3 * i), uint8_t(3 * i + 1), uint8_t(3 * i + 2)));
        ASSERT_EQ(c.stored, 3u);
    }
    ASSERT_EQ(r->ring.write_index, 1023u);
    const VorlMidiInCounts over = MidiStoreQuadlet(&r->ring, kTime, MidiWireQuadlet(0x82, 1, 2, 0));
    EXPECT_EQ(over.stored, 0u);
    EXPECT_EQ(over.dropped, 2u);
    EXPECT_EQ(r->ring.write_index, 1023u);
    const std::vector<uint8_t> got = ClientDrain(r->ring);
    ASSERT_EQ(got.size(), 1023u);
    for (uint32_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], uint8_t(i)) << i;
    }
    // Once read, there is room again.
    EXPECT_EQ(MidiStoreQuadlet(&r->ring, kTime, MidiWireQuadlet(0x81, 7, 0, 0)).stored, 1u);
}

TEST(MidiReceive, RingFillingUpInsideAQuadletKeepsItsFirstBytes) {
    auto r = MakeRing();
    r->ring.write_index = 98;
    r->ring.read_index = 100; // one entry free before the client's read index
    const VorlMidiInCounts c = MidiStoreQuadlet(&r->ring, kTime, MidiWireQuadlet(0x83, 1, 2, 3));
    EXPECT_EQ(c.stored, 1u);
    EXPECT_EQ(c.dropped, 2u);
    EXPECT_EQ(r->ring.write_index, 99u);
    EXPECT_EQ(r->ring.bytes[98], 1);
}

TEST(MidiReceive, PortWithoutRingStoresNothing) {
    const VorlMidiInCounts c = MidiStoreQuadlet(nullptr, kTime, MidiWireQuadlet(0x83, 1, 2, 3));
    EXPECT_EQ(c.stored, 0u);
    EXPECT_EQ(c.dropped, 0u);
    EXPECT_EQ(c.refused, 0u);
    EXPECT_EQ(MidiStoreQuadlet(nullptr, kTime, MidiWireQuadlet(0x40, 1, 2, 3)).refused, 1u);
}

} // namespace
