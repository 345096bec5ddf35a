// Ring headers a client may have scribbled over: no index, mask, count or window found in the
// area makes the driver touch memory outside the ring, loop without end, or send out of order,
// and every index the driver writes back lies inside the ring.
#include "tests/kext/midi/MidiTestSupport.h"

#include <gtest/gtest.h>

namespace {

using midi_test::CarriesByte;
using midi_test::MakeRing;
using midi_test::PacketClock;
using midi_test::WireByte;

constexpr uint32_t kAllOnes = 0xFFFFFFFF;

struct Header {
    const char* name;
    uint32_t factor; // the pacing factor the ring ends up with
    uint32_t write_index;
    uint32_t read_index;
    uint32_t pacing_free;
    uint32_t pacing_mask;
    uint32_t pacing_index;
    uint32_t pacing_oldest;
    uint32_t pacing_window;
};

const Header kHostile[] = {
    {"indexes far outside the ring", 2, kAllOnes, 0x80000000, 2, 1, 0, 0, 22568},
    {"read index past write index", 2, 5, 1000, 2, 1, 0, 0, 22568},
    {"pacing fields all ones", 16, 10, 0, kAllOnes, kAllOnes, kAllOnes, kAllOnes, kAllOnes},
    {"mask not of the form 2^n - 1", 16, 10, 0, 9, 9, 8, 6, 22568},
    {"more free slots than the mask allows", 2, 10, 0, 1000, 1, 1, 0, 22568},
    {"zero window", 8, 10, 0, 0, 7, 3, 5, 0},
    {"slot indexes beyond the mask", 2, 10, 0, 0, 1, 13, 14, 100},
    {"oldest slot disagreeing with the others", 8, 500, 0, 8, 7, 3, 5, 30000},
};

void Apply(DEVICE_MIDI_BUFFER& r, const Header& h) {
    r.write_index = h.write_index;
    r.read_index = h.read_index;
    r.pacing_free = h.pacing_free;
    r.pacing_mask = h.pacing_mask;
    r.pacing_index = h.pacing_index;
    r.pacing_oldest = h.pacing_oldest;
    r.pacing_window = h.pacing_window;
}

TEST(MidiHostileArea, SendSideStaysInsideTheRingAndKeepsRingOrder) {
    for (const Header& h : kHostile) {
        auto g = MakeRing();
        DEVICE_MIDI_BUFFER& r = g->ring;
        for (uint32_t i = 0; i < kMidiRingEntries; ++i) {
            r.bytes[i] = uint8_t(i);
            r.byte_time[i] = kMidiTimeAtOnce;
        }
        Apply(r, h);
        // pacing_times with values past the tick wrap.
        for (uint32_t& t : r.pacing_times) {
            t = kAllOnes;
        }
        PacketClock clock;
        uint32_t expected = h.read_index & kMidiRingIndexMask;
        const uint32_t end = h.write_index & kMidiRingIndexMask;
        uint32_t sent = 0;
        std::vector<uint64_t> sentAt;
        for (int i = 0; i < 3000; ++i, clock.Next()) {
            MidiFreePacingSlots(&r, clock.Presentation());
            const uint32_t q = MidiTakeQuadlet(&r, clock.Presentation(), clock.NowNs());
            if (CarriesByte(q)) {
                ASSERT_EQ(WireByte(q, 1), uint8_t(expected)) << h.name;
                expected = (expected + 1) & kMidiRingIndexMask;
                ++sent;
                sentAt.push_back(clock.ticks);
                // Whatever the header held, the pacing holds from the ring's own bytes on.
                if (sentAt.size() > h.factor) {
                    ASSERT_GT(sentAt.back() - sentAt[sentAt.size() - 1 - h.factor], h.pacing_window)
                        << h.name << " byte " << sent;
                }
            }
            ASSERT_LT(r.pacing_free, kMidiPacingSlots + 1) << h.name;
            ASSERT_LT(r.pacing_oldest, kMidiPacingSlots) << h.name;
        }
        EXPECT_GT(sent, 0u) << h.name << ": a scribbled header must not stall the port for good";
        EXPECT_LT(r.read_index, kMidiRingEntries) << h.name;
        EXPECT_LT(r.pacing_index, kMidiPacingSlots) << h.name;
        EXPECT_LE(sent, (end - (h.read_index & kMidiRingIndexMask)) & kMidiRingIndexMask) << h.name;
        EXPECT_TRUE(g->GuardsIntact()) << h.name;
    }
}

TEST(MidiHostileArea, ReceiveSideStaysInsideTheRing) {
    for (const Header& h : kHostile) {
        auto g = MakeRing();
        Apply(g->ring, h);
        VorlMidiInCounts total;
        for (int i = 0; i < 2000; ++i) {
            const VorlMidiInCounts c =
                MidiStoreQuadlet(&g->ring, uint64_t(i), MidiWireQuadlet(0x83, 1, 2, 3));
            total.stored += c.stored;
            total.dropped += c.dropped;
            if (c.stored != 0) {
                ASSERT_LT(g->ring.write_index, kMidiRingEntries) << h.name;
            }
        }
        // The ring fills up to one entry short of the client's (masked) read index.
        EXPECT_EQ(total.stored + total.dropped, 6000u) << h.name;
        EXPECT_EQ((g->ring.write_index + 1) & kMidiRingIndexMask, // masked: it may not have moved
                  h.read_index & kMidiRingIndexMask)
            << h.name;
        EXPECT_TRUE(g->GuardsIntact()) << h.name;
    }
}

TEST(MidiHostileArea, RingFullOfSentMarksIsPassedInOneBoundedScan) {
    auto g = MakeRing();
    MidiResetOutRing(&g->ring, 2);
    for (uint64_t& t : g->ring.byte_time) {
        t = kMidiTimeSent;
    }
    g->ring.read_index = 1;
    g->ring.write_index = 0; // 1023 entries, every one already marked sent
    EXPECT_FALSE(CarriesByte(MidiTakeQuadlet(&g->ring, 0, 0)));
    EXPECT_EQ(g->ring.read_index, 0u);
    EXPECT_EQ(g->ring.pacing_free, 2u);
    EXPECT_TRUE(g->GuardsIntact());
}

TEST(MidiHostileArea, WindowOfAllOnesHoldsThePortAtMostHalfTheTickWrap) {
    auto g = MakeRing();
    DEVICE_MIDI_BUFFER& r = g->ring;
    MidiResetOutRing(&r, 2);
    r.pacing_window = kAllOnes;
    for (int i = 0; i < 3; ++i) {
        midi_test::ClientPush(r, uint8_t(i));
    }
    ASSERT_TRUE(CarriesByte(MidiTakeQuadlet(&r, 0, 0)));
    ASSERT_TRUE(CarriesByte(MidiTakeQuadlet(&r, 0, 0)));
    MidiFreePacingSlots(&r, kCycleTimerWrapTicks / 2 - 1);
    EXPECT_FALSE(CarriesByte(MidiTakeQuadlet(&r, 0, 0)));
    // Half the wrap later the slot's time counts as ahead of the packet and is freed.
    MidiFreePacingSlots(&r, kCycleTimerWrapTicks / 2 + 1);
    EXPECT_TRUE(CarriesByte(MidiTakeQuadlet(&r, 0, 0)));
}

} // namespace
