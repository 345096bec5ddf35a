// The per-rate tables, including their fallbacks for rates outside the rate table.
#include "kext/VorlUtils.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

struct RateRow {
    uint32_t rate;
    uint32_t fdf;
    uint32_t index;
    uint32_t sytInterval;
    uint32_t framesMax;
    uint32_t framesNominal;
    uint32_t ticksPerFrame;
    uint32_t framesIn1_25s;
};

const RateRow kRates[] = {
    // rate     fdf idx syt max nom ticks  1.25 s
    {32000, 0, 0, 8, 8, 4, 768, 40000},
    {44100, 1, 1, 8, 8, 6, 557, 55125},
    {48000, 2, 2, 8, 8, 6, 512, 60000},
    {88200, 3, 3, 16, 16, 12, 278, 110250},
    {96000, 4, 4, 16, 16, 12, 256, 120000},
    // The high rates keep the 88200/96000 ticks per frame, not 139/128.
    {176400, 5, 5, 32, 32, 24, 278, 220500},
    {192000, 6, 6, 32, 32, 24, 256, 240000},
    // Unknown rates: FDF 1, index 6, no SYT interval, frames per cycle rounded up.
    {12345, 1, 6, 0, 2, 2, 512, 0},
    {50000, 1, 6, 0, 7, 7, 512, 0},
    {0, 1, 6, 0, 0, 0, 512, 0},
    {1, 1, 6, 0, 1, 1, 512, 0},
    {8000, 1, 6, 0, 1, 1, 512, 0},
    {8001, 1, 6, 0, 2, 2, 512, 0},
    {44099, 1, 6, 0, 6, 6, 512, 0},
    {48001, 1, 6, 0, 7, 7, 512, 0},
    // Largest rate: rounding up must not overflow to 0.
    {0xFFFFFFFF, 1, 6, 0, 536871, 536871, 512, 0},
};

TEST(RateTables, EveryRateMapsToItsRowOrTheFallbacks) {
    for (const RateRow& r : kRates) {
        SCOPED_TRACE(testing::Message() << "rate " << r.rate);
        EXPECT_EQ(SampleRateToFDF(r.rate), r.fdf);
        EXPECT_EQ(SampleRateToIndex(r.rate), r.index);
        EXPECT_EQ(GetSYTIntervalBySampleRate(r.rate), r.sytInterval);
        EXPECT_EQ(SamplingRateToSamplesPerFrameMax(r.rate), r.framesMax);
        EXPECT_EQ(SamplingRateToSamplesPerFrameNominal(r.rate), r.framesNominal);
        EXPECT_EQ(SampleRateToSYTDifference(r.rate), r.ticksPerFrame);
        EXPECT_EQ(GetNumSamplesfor1_25s(r.rate), r.framesIn1_25s);
    }
}

TEST(RateTables, KnownRatesRoundTripThroughIndexAndFdf) {
    for (uint32_t index = 0; index < 7; ++index) {
        const uint32_t rate = SampleIndexToSampleRate(index);
        SCOPED_TRACE(testing::Message() << "index " << index);
        EXPECT_EQ(SampleRateToIndex(rate), index);
        EXPECT_EQ(FDFToSampleRate(SampleRateToFDF(rate)), rate);
    }
}

} // namespace
