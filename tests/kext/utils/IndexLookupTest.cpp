// Index and name lookups: rate of an FDF code or CLOCK index, default clock-source names, and the
// rank of a bit in a capability mask as the clock selector control offers it.
#include "kext/VorlUtils.h"

#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(IndexLookup, RateOfFdfCodeAndClockIndexFallsBackToOneHertz) {
    const struct {
        uint32_t code;
        uint32_t rate;
    } kCases[] = {{0, 32000},  {1, 44100},  {2, 48000}, {3, 88200}, {4, 96000},
                  {5, 176400}, {6, 192000}, {7, 1},     {8, 1},     {255, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        EXPECT_EQ(FDFToSampleRate(static_cast<uint8_t>(c.code)), c.rate);
        EXPECT_EQ(SampleIndexToSampleRate(c.code), c.rate);
    }
    EXPECT_EQ(SampleIndexToSampleRate(0xFFFFFFFF), 1u);
    EXPECT_EQ(SampleIndexToSampleRate(256), 1u);
}

TEST(IndexLookup, SytDifferenceIsTwoCyclesWhateverTheRate) {
    for (uint32_t rate : {0u, 32000u, 48000u, 192000u, 12345u}) {
        EXPECT_EQ(GetSYTDifference(rate), 6144u) << "rate " << rate;
    }
}

TEST(IndexLookup, DefaultClockSourceNames) {
    const struct {
        uint32_t index;
        const char* name;
    } kCases[] = {{0, "AES 1"},     {1, "AES 2"},    {2, "AES 3"},    {3, "AES 4"},
                  {4, "AES Any"},   {5, "ADAT"},     {6, "TDIF"},     {7, "Word Clock"},
                  {8, "ARX 1"},     {9, "ARX 2"},    {10, "ARX 3"},   {11, "ARX 4"},
                  {12, "Internal"}, {13, "Unknown"}, {31, "Unknown"}, {0xFFFFFFFF, "Unknown"}};
    for (const auto& c : kCases) {
        EXPECT_EQ(std::string(ClockSourceIndexToDefaultName(c.index)), c.name) << c.index;
    }
}

struct RankCase {
    uint32_t bit;
    uint32_t mask;
    uint32_t rank; // AdjustedIndex(bit, mask)
};

const RankCase kRankCases[] = {
    {12, 0x10FF, 8},
    {0, 0x10FF, 0},
    {7, 0x10FF, 7},
    // An unset bit ranks as the highest set bit below it.
    {9, 0x10FF, 7},
    {31, 0x10FF, 8},
    // No set bit at or below the index: one below rank 0.
    {3, 0x10F0, kNoIndex},
    {0, 0, kNoIndex},
    {31, 0xFFFFFFFF, 31},
    {31, 0x80000000, 0},
    // Positions count modulo 32.
    {32, 0x10FF, 0},
    {44, 0x10FF, 8},
    {kNoIndex, 0xFFFFFFFF, kNoIndex},
};

TEST(IndexLookup, AdjustedIndexRanksABitAmongTheSetBits) {
    for (const RankCase& c : kRankCases) {
        SCOPED_TRACE(testing::Message() << "bit " << c.bit << " mask 0x" << std::hex << c.mask);
        EXPECT_EQ(AdjustedIndex(c.bit, c.mask), c.rank);
    }
}

TEST(IndexLookup, RealIndexFindsTheSetBitOfARank) {
    const struct {
        int32_t rank;
        uint32_t mask;
        uint32_t bit;
    } kCases[] = {
        {8, 0x10FF, 12},
        {0, 0x10FF, 0},
        {7, 0x10FF, 7},
        {0, 0x1000, 12},
        {31, 0xFFFFFFFF, 31},
        {0, 0x80000000, 31},
        {-1, 0x10FF, kNoIndex},
        {INT32_MIN, 0xFFFFFFFF, kNoIndex},
        // Ranks the selector never offers: no such bit, and the lookup ends.
        {9, 0x10FF, kNoIndex},
        {0, 0, kNoIndex},
        {INT32_MAX, 0xFFFFFFFF, kNoIndex},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "rank " << c.rank << " mask 0x" << std::hex << c.mask);
        EXPECT_EQ(RealIndex(c.rank, c.mask), c.bit);
    }
}

TEST(IndexLookup, SelectorValuesAndSyncIndexesRoundTrip) {
    // The clock selector lists the set bits in bit order as values 0, 1, 2, ...
    for (uint32_t mask : {0x1u, 0x1000u, 0x10FFu, 0x1555u, 0x80000001u, 0xFFFFFFFFu}) {
        int32_t value = 0;
        for (uint32_t bit = 0; bit < 32; ++bit) {
            if ((mask >> bit & 1) == 0) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "bit " << bit << " mask 0x" << std::hex << mask);
            EXPECT_EQ(AdjustedIndex(bit, mask), static_cast<uint32_t>(value));
            EXPECT_EQ(RealIndex(value, mask), bit);
            ++value;
        }
        EXPECT_EQ(value, std::popcount(mask));
    }
}

} // namespace
