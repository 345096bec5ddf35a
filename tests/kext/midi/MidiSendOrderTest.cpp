// The send side's choice of byte: strictly in ring order, the head held back until it is due
// (4 ms look-ahead on uptime), stamps more than 2 s ahead sent at once, entries marked sent
// passed over, and the read index's wrap.
#include "tests/kext/midi/MidiTestSupport.h"

#include <gtest/gtest.h>

namespace {

using midi_test::CarriesByte;
using midi_test::ClientPush;
using midi_test::MakeOutRing;
using midi_test::PacketClock;
using midi_test::WireByte;

constexpr uint64_t kMs = 1000000;

// Runs packets (one block of the port each) until `bytes` bytes left or `limit` packets passed;
// returns each byte with the uptime of its packet.
std::vector<std::pair<uint8_t, uint64_t>> RunPackets(DEVICE_MIDI_BUFFER& ring, PacketClock& clock,
                                                     size_t bytes, int limit = 100000) {
    std::vector<std::pair<uint8_t, uint64_t>> out;
    for (int i = 0; i < limit && out.size() < bytes; ++i, clock.Next()) {
        MidiFreePacingSlots(&ring, clock.Presentation());
        const uint32_t q = MidiTakeQuadlet(&ring, clock.Presentation(), clock.NowNs());
        if (CarriesByte(q)) {
            out.emplace_back(WireByte(q, 1), clock.NowNs());
        }
    }
    return out;
}

TEST(MidiSendOrder, DueTimeIsJudgedWithFourMillisecondsLookAhead) {
    const struct {
        int64_t lead_ns; // due time minus now
        bool sent;
    } kCases[] = {
        {0, true},
        {-5 * int64_t(kMs), true}, // overdue
        {int64_t(4 * kMs), true},  // exactly the look-ahead
        {int64_t(4 * kMs) + 1, false},
        {int64_t(10 * kMs), false},
        {2000 * int64_t(kMs), false},    // up to 2 s ahead is a real stamp: wait for it
        {2000 * int64_t(kMs) + 1, true}, // beyond: a bad stamp, sent at once
    };
    const uint64_t now = 7000 * kMs;
    for (const auto& c : kCases) {
        auto r = MakeOutRing(2);
        ClientPush(r->ring, 0x90, now + c.lead_ns);
        const uint32_t q = MidiTakeQuadlet(&r->ring, 0, now);
        EXPECT_EQ(CarriesByte(q), c.sent) << c.lead_ns;
        EXPECT_EQ(r->ring.read_index, c.sent ? 1u : 0u) << c.lead_ns;
    }
    // The largest stamps must not wrap into "due": they are sent as bad stamps.
    auto r = MakeOutRing(2);
    ClientPush(r->ring, 0x90, ~uint64_t{0});
    EXPECT_TRUE(CarriesByte(MidiTakeQuadlet(&r->ring, 0, now)));
}

TEST(MidiSendOrder, ByteDueTenMillisecondsAheadLeavesFourMillisecondsEarly) {
    auto r = MakeOutRing(2);
    PacketClock clock;
    const uint64_t due = clock.NowNs() + 10 * kMs;
    ClientPush(r->ring, 0x3C, due);
    const auto sent = RunPackets(r->ring, clock, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_GE(sent[0].second + 4 * kMs, due);
    // It left in the first packet inside the look-ahead (packets are 166667 ns apart).
    EXPECT_LT(sent[0].second + 4 * kMs, due + 166667);
    EXPECT_EQ(r->ring.last_time, due);
    EXPECT_EQ(r->ring.byte_time[0], kMidiTimeSent);
}

TEST(MidiSendOrder, HeadNotYetDueHoldsBackTheBytesBehindIt) {
    auto r = MakeOutRing(8);
    PacketClock clock;
    const uint64_t due = clock.NowNs() + 10 * kMs;
    ClientPush(r->ring, 0x90, due);
    ClientPush(r->ring, 0x3C); // due at once, but behind the head
    ClientPush(r->ring, 0x7F);
    const auto sent = RunPackets(r->ring, clock, 3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].first, 0x90);
    EXPECT_EQ(sent[1].first, 0x3C);
    EXPECT_EQ(sent[2].first, 0x7F);
    EXPECT_GE(sent[0].second + 4 * kMs, due);
    EXPECT_EQ(r->ring.read_index, 3u);
}

TEST(MidiSendOrder, LaterStampsInOrderLeaveEachAtItsTime) {
    auto r = MakeOutRing(8);
    PacketClock clock;
    const uint64_t t0 = clock.NowNs();
    const uint64_t dues[] = {t0 + 20 * kMs, t0 + 50 * kMs, t0 + 50 * kMs, t0 + 90 * kMs};
    for (size_t i = 0; i < 4; ++i) {
        ClientPush(r->ring, uint8_t(i), dues[i]);
    }
    const auto sent = RunPackets(r->ring, clock, 4);
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].first, i);
        EXPECT_GE(sent[i].second + 4 * kMs, dues[i]) << i;
        EXPECT_LT(sent[i].second + 3 * kMs, dues[i]) << i << " left within a packet of due";
    }
}

TEST(MidiSendOrder, EntriesMarkedSentArePassedOver) {
    auto r = MakeOutRing(2);
    ClientPush(r->ring, 0x01, kMidiTimeSent);
    ClientPush(r->ring, 0x02, kMidiTimeSent);
    ClientPush(r->ring, 0x03);
    ClientPush(r->ring, 0x04, kMidiTimeSent);
    const uint32_t q = MidiTakeQuadlet(&r->ring, 0, 0);
    ASSERT_TRUE(CarriesByte(q));
    EXPECT_EQ(WireByte(q, 1), 0x03);
    EXPECT_EQ(r->ring.read_index, 4u); // past the sent one and the marked one after it
    EXPECT_FALSE(CarriesByte(MidiTakeQuadlet(&r->ring, 0, 0)));
}

TEST(MidiSendOrder, WaitingHeadGivesBackOnlyTheMarkedEntriesBeforeIt) {
    auto r = MakeOutRing(2);
    ClientPush(r->ring, 0x01, kMidiTimeSent);
    ClientPush(r->ring, 0x02, 100 * kMs);
    EXPECT_FALSE(CarriesByte(MidiTakeQuadlet(&r->ring, 0, 10 * kMs)));
    EXPECT_EQ(r->ring.read_index, 1u);
    EXPECT_EQ(r->ring.pacing_free, 2u); // nothing sent, no slot used
}

TEST(MidiSendOrder, ReadIndexWrapsFromTheLastEntryToTheFirst) {
    auto r = MakeOutRing(8);
    r->ring.write_index = r->ring.read_index = 1022;
    for (int i = 0; i < 4; ++i) {
        ClientPush(r->ring, uint8_t(0xE0 + i));
    }
    ASSERT_EQ(r->ring.write_index, 2u);
    for (int i = 0; i < 4; ++i) {
        const uint32_t q = MidiTakeQuadlet(&r->ring, 0, 0);
        ASSERT_TRUE(CarriesByte(q));
        EXPECT_EQ(WireByte(q, 1), 0xE0 + i);
    }
    EXPECT_EQ(r->ring.read_index, 2u);
}

TEST(MidiSendOrder, NothingToSendGivesTheNoDataQuadlet) {
    const uint32_t noData = MidiWireQuadlet(0x80, 0, 0, 0);
    EXPECT_EQ(MidiTakeQuadlet(nullptr, 0, 0), noData);
    auto r = MakeOutRing(2);
    EXPECT_EQ(MidiTakeQuadlet(&r->ring, 0, 0), noData); // empty ring
    ClientPush(r->ring, 0x55);
    r->ring.pacing_free = 0;
    EXPECT_EQ(MidiTakeQuadlet(&r->ring, 0, 0), noData); // no pacing slot
    EXPECT_EQ(r->ring.read_index, 0u);
    r->ring.pacing_free = 1;
    EXPECT_EQ(MidiTakeQuadlet(&r->ring, 0, 0), MidiWireQuadlet(0x81, 0x55, 0, 0));
}

} // namespace
