// The ramp: its formula at chosen points, every value odd, inside the 24-bit range and exact in
// Float32, and each value naming its frame again.
#include "sim/audio/SimRamp.h"

#include <gtest/gtest.h>

namespace olbin::sim {
namespace {

struct RampPoint {
    uint64_t frame;
    uint32_t channel;
    int32_t sample;
};

TEST(Ramp, FollowsTheFormulaAtItsEdges) {
    const RampPoint points[] = {
        {0, 0, 1 - (1 << 23)},
        {1, 0, 3 - (1 << 23)},
        {(1 << 22) - 1, 0, -1},
        {1 << 22, 0, 1},
        {(1 << 23) - 1, 0, (1 << 23) - 1},
        {1 << 23, 0, 1 - (1 << 23)}, // the period
        {0, 1, (1 << 19) + 1 - (1 << 23)},
        {0, 16, 1},             // 16 x 2^19 = 2^23
        {0, 32, 1 - (1 << 23)}, // a whole turn of 2^24
        {5, 31, 11 + 31 * (1 << 19) - (1 << 23)},
    };
    for (const RampPoint& p : points) {
        EXPECT_EQ(ramp_sample(p.frame, p.channel), p.sample)
            << "frame " << p.frame << " channel " << p.channel;
    }
}

TEST(Ramp, EveryValueIsOddExactAndNamesItsFrame) {
    for (uint32_t channel : {0u, 1u, 7u, 17u, 63u}) {
        for (uint64_t frame = 0; frame < kRampPeriodFrames; frame += 4093) {
            const int32_t k = ramp_sample(frame, channel);
            ASSERT_NE(k % 2, 0);
            ASSERT_GE(k, -(1 << 23));
            ASSERT_LT(k, 1 << 23);
            const float f = ramp_float(frame, channel);
            ASSERT_LT(f, 1.0f);
            ASSERT_EQ(double(f) * 8388608.0, double(k));
            ASSERT_EQ(ramp_frame_of(k, channel), frame);
        }
    }
}

TEST(Ramp, ValuesItNeverTakesNameNoFrame) {
    EXPECT_FALSE(ramp_frame_of(0, 0));
    EXPECT_FALSE(ramp_frame_of(2, 3));
    EXPECT_FALSE(ramp_frame_of(1 << 23, 0));
    EXPECT_FALSE(ramp_frame_of(-(1 << 23) - 1, 0));
}

} // namespace
} // namespace olbin::sim
