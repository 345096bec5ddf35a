// The MIDI quadlets of a packet's data blocks: their place (after the audio quadlets, twice as
// many on dual-wire), the port each block carries by the DBC, that only they are written, and
// that a block count beyond the payload is refused instead of written past it.
#include "kext/VorlMidiPackets.h"
#include "tests/kext/midi/MidiTestSupport.h"

#include <gtest/gtest.h>

namespace {

using midi_test::ClientDrain;
using midi_test::ClientPush;
using midi_test::GuardedRing;
using midi_test::MakeOutRing;
using midi_test::MakeRing;
using midi_test::WireByte;

constexpr uint8_t kFill = 0xCD;
constexpr uint64_t kNow = 1000000000;

struct PortRings {
    std::unique_ptr<GuardedRing> owned[kMidiPortsPerStream];
    VorlMidiStreamRings rings{};
};

// Out rings for every port; port p holds bytes p * 0x10 + k for k = 0, 1, ...
PortRings OutRingsWithBytes(uint32_t factor, int bytesPerPort) {
    PortRings r;
    for (uint32_t p = 0; p < kMidiPortsPerStream; ++p) {
        r.owned[p] = MakeOutRing(factor);
        for (int k = 0; k < bytesPerPort; ++k) {
            ClientPush(r.owned[p]->ring, uint8_t(p * 0x10 + k));
        }
        r.rings[p] = &r.owned[p]->ring;
    }
    return r;
}

uint32_t QuadletAt(const std::vector<uint8_t>& data, size_t quadletIndex) {
    uint32_t q;
    std::memcpy(&q, data.data() + quadletIndex * 4, 4);
    return q;
}

TEST(MidiPackets, MidiQuadletFollowsTheAudioQuadletsOfEachBlock) {
    const struct {
        uint32_t audio;
        bool dual;
        uint32_t dbs;
        uint32_t midi;
    } kCases[] = {
        {16, false, 17, 16},
        {16, true, 33, 32}, // a dual-wire block carries two frames of 16 channels
        {2, true, 5, 4},
        {0, false, 1, 0}, // a MIDI-only stream
    };
    for (const auto& c : kCases) {
        const VorlMidiBlockLayout l = MidiBlockLayout(8, c.audio, c.dual);
        EXPECT_EQ(l.blocks, 8u);
        EXPECT_EQ(l.dbs, c.dbs) << c.audio << c.dual;
        EXPECT_EQ(l.midi_quadlet, c.midi) << c.audio << c.dual;
    }
}

TEST(MidiPackets, EachBlockCarriesPortDbcPlusBlockModuloEight) {
    const struct {
        uint8_t dbc;
        uint32_t blocks;
        bool dual;
    } kCases[] = {
        {0, 8, false}, {5, 8, false}, {252, 8, false}, // the DBC wraps at 256, the port at 8
        {3, 16, true}, // 192 kHz dual-wire: 16 blocks, two of each port
        {7, 4, false},
    };
    for (const auto& c : kCases) {
        PortRings r = OutRingsWithBytes(8, 4);
        const VorlMidiBlockLayout l = MidiBlockLayout(c.blocks, 2, c.dual);
        std::vector<uint8_t> data(size_t{l.blocks} * l.dbs * 4, kFill);
        uint32_t sent = 0;
        ASSERT_TRUE(
            MidiFillDataBlocks(data.data(), data.size(), l, c.dbc, r.rings, 1000, kNow, sent));
        EXPECT_EQ(sent, c.blocks);
        int taken[kMidiPortsPerStream] = {};
        for (uint32_t b = 0; b < c.blocks; ++b) {
            const uint32_t port = (c.dbc + b) & 7;
            const uint32_t q = QuadletAt(data, size_t{b} * l.dbs + l.midi_quadlet);
            EXPECT_EQ(q, MidiWireQuadlet(0x81, uint8_t(port * 0x10 + taken[port]++), 0, 0))
                << "dbc " << int{c.dbc} << " block " << b;
        }
    }
}

TEST(MidiPackets, OnlyTheMidiQuadletsAreWritten) {
    PortRings r = OutRingsWithBytes(2, 1);
    const VorlMidiBlockLayout l = MidiBlockLayout(16, 3, true);
    std::vector<uint8_t> data(size_t{l.blocks} * l.dbs * 4, kFill);
    uint32_t sent = 0;
    ASSERT_TRUE(MidiFillDataBlocks(data.data(), data.size(), l, 0, r.rings, 1000, kNow, sent));
    EXPECT_EQ(sent, 8u); // one byte per port was queued
    for (size_t q = 0; q < data.size() / 4; ++q) {
        const bool midi = q % l.dbs == l.midi_quadlet;
        if (!midi) {
            for (int i = 0; i < 4; ++i) {
                ASSERT_EQ(data[q * 4 + i], kFill) << "quadlet " << q;
            }
        } else {
            const uint8_t label = WireByte(QuadletAt(data, q), 0);
            EXPECT_TRUE(label == 0x80 || label == 0x81) << "quadlet " << q;
        }
    }
}

TEST(MidiPackets, PortWithoutRingGetsNoDataAndOthersKeepTheirBlocks) {
    PortRings r = OutRingsWithBytes(8, 2);
    r.rings[3] = nullptr;
    r.rings[6] = nullptr;
    const VorlMidiBlockLayout l = MidiBlockLayout(8, 1, false);
    std::vector<uint8_t> data(size_t{l.blocks} * l.dbs * 4, kFill);
    uint32_t sent = 0;
    ASSERT_TRUE(MidiFillDataBlocks(data.data(), data.size(), l, 2, r.rings, 1000, kNow, sent));
    EXPECT_EQ(sent, 6u);
    for (uint32_t b = 0; b < 8; ++b) {
        const uint32_t port = (2 + b) & 7;
        const uint32_t q = QuadletAt(data, size_t{b} * l.dbs + l.midi_quadlet);
        const uint32_t want = port == 3 || port == 6
                                  ? MidiWireQuadlet(0x80, 0, 0, 0)
                                  : MidiWireQuadlet(0x81, uint8_t(port * 0x10), 0, 0);
        EXPECT_EQ(q, want) << "block " << b;
    }
}

// At 192 kHz a dual-wire packet carries 32 frames in 16 blocks. Counting frames as blocks would
// run past the payload: such a layout is refused and nothing is written or taken.
TEST(MidiPackets, BlockCountBeyondThePayloadIsRefused) {
    const uint32_t audio = 16;
    const VorlMidiBlockLayout fits = MidiBlockLayout(16, audio, true);
    const size_t payload = size_t{16} * 33 * 4; // 2120-byte packet less its CIP header
    ASSERT_TRUE(MidiLayoutFits(fits, payload));
    const VorlMidiBlockLayout frames = MidiBlockLayout(32, audio, true);
    EXPECT_FALSE(MidiLayoutFits(frames, payload));

    PortRings r = OutRingsWithBytes(8, 4);
    std::vector<uint8_t> data(payload, kFill);
    uint32_t sent = 0;
    EXPECT_FALSE(
        MidiFillDataBlocks(data.data(), data.size(), frames, 0, r.rings, 1000, kNow, sent));
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == kFill; }));
    EXPECT_EQ(r.rings[0]->read_index, 0u);

    VorlMidiInCounts counts;
    EXPECT_FALSE(MidiReadDataBlocks(data.data(), data.size(), frames, 0, r.rings, kNow, counts));
    EXPECT_EQ(counts.stored + counts.refused, 0u);

    const VorlMidiBlockLayout bad[] = {
        {1, 0, 0},                   // no quadlets per block
        {1, 4, 4},                   // MIDI quadlet outside its block
        {0xFFFFFFFF, 0xFFFFFFFF, 0}, // products that overflow 32 and 64 bits
        {0x40000000, 0x40000000, 1},
    };
    for (const auto& l : bad) {
        EXPECT_FALSE(MidiLayoutFits(l, payload)) << l.blocks << " " << l.dbs;
        EXPECT_FALSE(MidiFillDataBlocks(data.data(), data.size(), l, 0, r.rings, 1000, kNow, sent));
    }
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == kFill; }));
}

TEST(MidiPackets, PresentationTimeMustBeATickTime) {
    PortRings r = OutRingsWithBytes(8, 1);
    const VorlMidiBlockLayout l = MidiBlockLayout(8, 2, false);
    std::vector<uint8_t> data(size_t{l.blocks} * l.dbs * 4, kFill);
    uint32_t sent = 0;
    EXPECT_FALSE(
        MidiFillDataBlocks(data.data(), data.size(), l, 0, r.rings, 0xFFFFFFFF, kNow, sent));
    EXPECT_FALSE(MidiFillDataBlocks(data.data(), data.size(), l, 0, r.rings, kCycleTimerWrapTicks,
                                    kNow, sent));
    EXPECT_EQ(r.rings[0]->read_index, 0u);
}

TEST(MidiPackets, ReceivedBlocksGoToTheirPortsRings) {
    std::unique_ptr<GuardedRing> owned[kMidiPortsPerStream];
    VorlMidiStreamRings rings{};
    for (uint32_t p = 0; p < kMidiPortsPerStream; ++p) {
        owned[p] = MakeRing();
        rings[p] = &owned[p]->ring;
    }
    rings[4] = nullptr; // a port beyond the slot's rings
    const VorlMidiBlockLayout l = MidiBlockLayout(16, 2, true);
    std::vector<uint8_t> data(size_t{l.blocks} * l.dbs * 4, 0x40);
    const uint8_t dbc = 6;
    // Block b carries label 0x80 + (b % 4) bytes b, b + 0x40, b + 0x80; block 9 a non-MIDI label.
    for (uint32_t b = 0; b < l.blocks; ++b) {
        const uint32_t q = b == 9 ? MidiWireQuadlet(0x44, 1, 2, 3)
                                  : MidiWireQuadlet(uint8_t(0x80 + b % 4), uint8_t(b),
                                                    uint8_t(b + 0x40), uint8_t(b + 0x80));
        std::memcpy(data.data() + (size_t{b} * l.dbs + l.midi_quadlet) * 4, &q, 4);
    }
    VorlMidiInCounts counts;
    ASSERT_TRUE(MidiReadDataBlocks(data.data(), data.size(), l, dbc, rings, kNow, counts));
    std::vector<uint8_t> want[kMidiPortsPerStream];
    uint32_t stored = 0;
    for (uint32_t b = 0; b < l.blocks; ++b) {
        const uint32_t port = (dbc + b) & 7;
        if (b == 9 || port == 4) {
            continue;
        }
        const uint8_t bytes[3] = {uint8_t(b), uint8_t(b + 0x40), uint8_t(b + 0x80)};
        want[port].insert(want[port].end(), bytes, bytes + b % 4);
        stored += b % 4;
    }
    EXPECT_EQ(counts.stored, stored);
    EXPECT_EQ(counts.refused, 1u);
    EXPECT_EQ(counts.dropped, 0u);
    for (uint32_t p = 0; p < kMidiPortsPerStream; ++p) {
        if (p == 4) {
            EXPECT_EQ(owned[p]->ring.write_index, 0u);
            continue;
        }
        EXPECT_EQ(ClientDrain(owned[p]->ring), want[p]) << "port " << p;
        EXPECT_TRUE(owned[p]->GuardsIntact());
    }
}

} // namespace
