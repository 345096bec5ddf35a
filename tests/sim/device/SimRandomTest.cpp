// The simulation's random source: the same draws for the same seed, splits that depend only on
// their parent and key, and uniform draws in [0, 1).
#include "sim/device/SimRandom.h"

#include <gtest/gtest.h>
#include <set>

namespace olbin::sim {
namespace {

TEST(SimRandom, OneSeedGivesOneSequenceAndPositionDrawsMatchIt) {
    SimRandom a(42);
    SimRandom b(42);
    SimRandom other(43);
    const SimRandom fixed(42);
    int differing = 0;
    for (uint64_t i = 0; i < 1000; ++i) {
        const uint64_t draw = a.next();
        EXPECT_EQ(draw, b.next());
        EXPECT_EQ(draw, fixed.at(i));
        differing += draw != other.next() ? 1 : 0;
    }
    EXPECT_EQ(differing, 1000);
}

TEST(SimRandom, SplitsAreIndependentOfEachOtherAndOfDrawing) {
    SimRandom root(7);
    const SimRandom device = root.split(0x0A0B0C0000401001ull);
    root.next();
    // Drawing from the parent does not move its splits.
    EXPECT_EQ(root.split(0x0A0B0C0000401001ull).seed(), device.seed());
    const std::set<uint64_t> seeds = {
        device.seed(),
        root.split(0x0A0B0C0001002002ull).seed(),
        device.split(SimRandomPurpose::ClockJitter).seed(),
        device.split(SimRandomPurpose::PacketDrops).seed(),
        device.split(SimRandomPurpose::PacketDrops).split(1).seed(),
        SimRandom(8).split(0x0A0B0C0000401001ull).seed(),
    };
    EXPECT_EQ(seeds.size(), 6u);
}

TEST(SimRandom, UnitDrawsAreUniformInTheHalfOpenInterval) {
    SimRandom random(3);
    constexpr int kDraws = 100000;
    int below_tenth = 0;
    double sum = 0;
    for (int i = 0; i < kDraws; ++i) {
        const double u = random.next_unit();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        sum += u;
        below_tenth += u < 0.1 ? 1 : 0;
    }
    EXPECT_NEAR(sum / kDraws, 0.5, 0.01);
    EXPECT_NEAR(below_tenth, kDraws / 10, 600);
}

} // namespace
} // namespace olbin::sim
