// Pacing of a MIDI-out ring: at most `factor` bytes of a port leave within any window of
// presentation time, slots free oldest first once their byte lies outside the window, and the
// window follows the tick wrap. Factors 2 and 8 are the devices'.
#include "tests/kext/midi/MidiTestSupport.h"

#include <gtest/gtest.h>

namespace {

using midi_test::CarriesByte;
using midi_test::ClientPush;
using midi_test::MakeOutRing;
using midi_test::WireByte;

constexpr uint32_t W = kCycleTimerWrapTicks;
constexpr uint64_t kNow = 5000000000; // uptime in ns; every byte here is due at once

uint32_t Wrap(uint64_t ticks) {
    return static_cast<uint32_t>(ticks % W);
}

// One data packet's worth for one port: free slots against P, then one block.
uint32_t Packet(DEVICE_MIDI_BUFFER& ring, uint32_t p) {
    MidiFreePacingSlots(&ring, p);
    return MidiTakeQuadlet(&ring, p, kNow);
}

TEST(MidiPacing, SetUpGivesTheDevicesFactorAndWindow) {
    const struct {
        uint32_t factor;
        uint32_t mask;
        uint32_t window;
    } kCases[] = {
        {2, 1, 22568},                   // 2 x ceil(24576000 / 2178): 2 bytes per 0.92 ms
        {8, 7, 63568},                   // 8 x ceil(24576000 / 3093): 8 bytes per 2.59 ms
        {1, 0, 11284},    {0, 0, 11284}, // no factor is taken as 1
        {5, 7, 63568},                   // raised to a power of two
        {40, 15, 127136},                // clamped to the 16 pacing slots
    };
    for (const auto& c : kCases) {
        auto r = midi_test::MakeRing();
        r->ring.write_index = 77;
        r->ring.read_index = 5;
        r->ring.pacing_free = 0;
        r->ring.pacing_index = 3;
        r->ring.pacing_oldest = 2;
        r->ring.last_time = 99;
        r->ring.bytes[4] = 0x42;
        r->ring.byte_time[4] = 1234;
        MidiResetOutRing(&r->ring, c.factor);
        EXPECT_EQ(r->ring.write_index, 0u);
        EXPECT_EQ(r->ring.read_index, 0u);
        EXPECT_EQ(r->ring.pacing_mask, c.mask) << c.factor;
        EXPECT_EQ(r->ring.pacing_free, c.mask + 1) << c.factor;
        EXPECT_EQ(r->ring.pacing_index, 0u);
        EXPECT_EQ(r->ring.pacing_oldest, 0u);
        EXPECT_EQ(r->ring.pacing_window, c.window) << c.factor;
        EXPECT_EQ(r->ring.last_time, 0u);
        // Bytes and times stay.
        EXPECT_EQ(r->ring.bytes[4], 0x42);
        EXPECT_EQ(r->ring.byte_time[4], 1234u);
    }
    EXPECT_EQ(MidiPacingWindowTicks(2), 22568u);
    EXPECT_EQ(MidiPacingWindowTicks(8), 63568u);
}

// factor bytes leave at once; the next waits until its packet's presentation time is more than
// the window after the first byte's. Exactly the window is still inside it.
TEST(MidiPacing, BurstThenWaitForTheOldestSlotToLeaveTheWindow) {
    const struct {
        uint32_t factor;
        uint32_t window;
        uint32_t p0;
    } kCases[] = {
        {2, 22568, 1000},
        {8, 63568, 1000},
        {2, 22568, W - 100}, // the window spans the 8 s wrap
        {8, 63568, W - 30000},
    };
    for (const auto& c : kCases) {
        auto r = MakeOutRing(c.factor);
        for (uint32_t i = 0; i <= c.factor; ++i) {
            ClientPush(r->ring, uint8_t(0x10 + i));
        }
        for (uint32_t i = 0; i < c.factor; ++i) {
            const uint32_t q = Packet(r->ring, c.p0);
            ASSERT_TRUE(CarriesByte(q)) << c.factor << " byte " << i;
            EXPECT_EQ(WireByte(q, 1), 0x10 + i);
        }
        EXPECT_EQ(r->ring.pacing_free, 0u);
        EXPECT_FALSE(CarriesByte(Packet(r->ring, c.p0))) << "pacing exhausted";
        EXPECT_FALSE(CarriesByte(Packet(r->ring, Wrap(uint64_t{c.p0} + c.window))))
            << "exactly one window later is still inside it";
        const uint32_t q = Packet(r->ring, Wrap(uint64_t{c.p0} + c.window + 1));
        ASSERT_TRUE(CarriesByte(q)) << c.factor;
        EXPECT_EQ(WireByte(q, 1), 0x10 + c.factor);
    }
}

TEST(MidiPacing, SlotsFreeOneByOneAsEachByteLeavesTheWindow) {
    auto r = MakeOutRing(2);
    for (int i = 0; i < 4; ++i) {
        ClientPush(r->ring, uint8_t(i));
    }
    const uint32_t p0 = 50000;
    ASSERT_TRUE(CarriesByte(Packet(r->ring, p0)));
    ASSERT_TRUE(CarriesByte(Packet(r->ring, p0 + 10000)));
    // Only the first byte has left the window: one slot frees, one byte leaves.
    ASSERT_TRUE(CarriesByte(Packet(r->ring, p0 + 22569)));
    EXPECT_FALSE(CarriesByte(Packet(r->ring, p0 + 22569)));
    EXPECT_FALSE(CarriesByte(Packet(r->ring, p0 + 10000 + 22568)));
    EXPECT_TRUE(CarriesByte(Packet(r->ring, p0 + 10000 + 22569)));
}

TEST(MidiPacing, SlotFromAfterTheCurrentTimeIsFreed) {
    // After a re-alignment the presentation times can restart behind the slots' times: those
    // slots are freed rather than holding the port until the times catch up.
    auto r = MakeOutRing(2);
    for (int i = 0; i < 3; ++i) {
        ClientPush(r->ring, uint8_t(i));
    }
    const uint32_t p0 = 10000000;
    ASSERT_TRUE(CarriesByte(Packet(r->ring, p0)));
    ASSERT_TRUE(CarriesByte(Packet(r->ring, p0)));
    EXPECT_TRUE(CarriesByte(Packet(r->ring, p0 - 1)));
}

// Model of the pacing rule, independent of the ring: byte i leaves in the first packet after
// byte i - 1 whose presentation time is more than the window after byte i - factor's.
std::vector<uint64_t> ExpectedSchedule(uint32_t factor, uint32_t window, uint32_t step,
                                       size_t bytes) {
    std::vector<uint64_t> t;
    uint64_t p = 0;
    while (t.size() < bytes) {
        if (t.size() < factor || p - t[t.size() - factor] > window) {
            t.push_back(p);
        }
        p += step;
    }
    return t;
}

TEST(MidiPacing, LongRunFollowsThePacingRuleOverManyWindows) {
    const struct {
        uint32_t factor;
        uint32_t step; // ticks between data packets
    } kCases[] = {
        {2, 4096}, // 48 kHz
        {8, 4096},
        {2, 3072}, // one data packet every cycle
        {8, 1000},
    };
    for (const auto& c : kCases) {
        auto r = MakeOutRing(c.factor);
        const size_t kBytes = 200;
        for (size_t i = 0; i < kBytes; ++i) {
            ClientPush(r->ring, uint8_t(i));
        }
        const std::vector<uint64_t> want =
            ExpectedSchedule(c.factor, MidiPacingWindowTicks(c.factor), c.step, kBytes);
        std::vector<uint64_t> got;
        for (uint64_t p = 0; got.size() < kBytes && p <= want.back(); p += c.step) {
            const uint32_t q = Packet(r->ring, Wrap(p));
            if (CarriesByte(q)) {
                ASSERT_EQ(WireByte(q, 1), uint8_t(got.size()));
                got.push_back(p);
            }
        }
        EXPECT_EQ(got, want) << "factor " << c.factor << " step " << c.step;
    }
}

} // namespace
