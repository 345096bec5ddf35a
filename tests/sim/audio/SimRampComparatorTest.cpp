// The check of a recording against the ramp: the offset each segment finds, silence before the
// ramp comes back, lost samples counted one by one, excluded frames ending a segment, a new
// segment at each restart of the ramp, and channels beyond the ramp's expected silent.
#include "sim/audio/SimRampComparator.h"

#include "sim/audio/SimRamp.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace olbin::sim {
namespace {

constexpr uint32_t kChannels = 3;

// `frames` recorded frames of kChannels: silence until `offset`, then the ramp from frame 0,
// with `damage` applied to (recorded frame, channel, sample).
std::vector<int32_t>
recording(uint64_t frames, int64_t offset, uint32_t ramp_channels,
          const std::function<void(uint64_t, uint32_t, int32_t&)>& damage = {}) {
    std::vector<int32_t> out(frames * kChannels, 0);
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < kChannels; ++c) {
            int32_t& s = out[f * kChannels + c];
            if (int64_t(f) >= offset && c < ramp_channels) {
                s = ramp_sample(uint64_t(int64_t(f) - offset), c);
            }
            if (damage) {
                damage(f, c, s);
            }
        }
    }
    return out;
}

struct CompareCase {
    const char* name;
    int64_t offset;
    uint32_t ramp_channels;
    std::function<void(uint64_t, uint32_t, int32_t&)> damage;
    uint64_t mismatched;
    // The offset found, when not `offset`.
    std::optional<std::optional<int64_t>> found = {};
};

class RampComparison : public testing::TestWithParam<CompareCase> {};

TEST_P(RampComparison, FindsTheOffsetAndCountsEveryWrongSample) {
    const CompareCase& c = GetParam();
    SimRampComparator comparator(kChannels, c.ramp_channels);
    const std::vector<int32_t> r = recording(5000, c.offset, c.ramp_channels, c.damage);
    // In uneven pieces, as the cycles deliver them.
    size_t at = 0;
    for (size_t piece : {7u, 512u, 1000u, 3481u}) {
        comparator.add(std::span(r).subspan(at, piece * kChannels), false);
        at += piece * kChannels;
    }
    const SimRampResult& result = comparator.result();
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.offset(), c.found.value_or(c.offset));
    EXPECT_EQ(result.compared_frames, 5000u);
    EXPECT_EQ(result.excluded_frames, 0u);
    EXPECT_EQ(result.mismatched_samples, c.mismatched);
    EXPECT_EQ(result.segments[0].mismatched_samples, c.mismatched);
}

const CompareCase kCases[] = {
    {"Clean", 706, kChannels, {}, 0},
    {"CleanFromTheFirstFrame", 0, kChannels, {}, 0},
    {"LostIntervalOnOneChannel", 706, kChannels,
     [](uint64_t f, uint32_t c, int32_t& s) {
         if (f >= 3000 && f < 3008 && c == 1) {
             s = 0;
         }
     },
     8},
    {"OneSampleOff", 706, kChannels,
     [](uint64_t f, uint32_t c, int32_t& s) {
         if (f == 4000 && c == 2) {
             s += 2;
         }
     },
     1},
    {"NoiseBeforeTheRamp", 706, kChannels,
     [](uint64_t f, uint32_t c, int32_t& s) {
         if (f == 100 && c == 0) {
             s = 6; // even: no ramp value
         }
     },
     1},
    {"ChannelsBeyondTheRampMustBeSilent", 706, 2,
     [](uint64_t f, uint32_t c, int32_t& s) {
         if (f >= 1000 && f < 1010 && c == 2) {
             s = ramp_sample(f, c);
         }
     },
     10},
    {"NothingCameBack", 6000, kChannels, {}, 0, std::optional<int64_t>{}},
};

INSTANTIATE_TEST_SUITE_P(Recordings, RampComparison, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RampComparisonSegments, ExclusionsAndRestartsBeginNewSegmentsWithTheirOwnOffsets) {
    SimRampComparator comparator(kChannels, kChannels);
    const std::vector<int32_t> first = recording(2000, 700, kChannels);
    const std::vector<int32_t> second = recording(3000, 900, kChannels);
    comparator.add(first, false);
    // A streaming stop: these frames are not compared (garbage included).
    const std::vector<int32_t> garbage(300 * kChannels, 12345);
    comparator.add(garbage, true);
    comparator.add(second, false);
    comparator.begin_segment();
    comparator.add(recording(1000, 50, kChannels), false);

    const SimRampResult& r = comparator.result();
    ASSERT_EQ(r.segments.size(), 3u);
    EXPECT_EQ(r.segments[0].first_frame, 0u);
    EXPECT_EQ(r.segments[0].offset, 700);
    EXPECT_EQ(r.segments[1].first_frame, 2300u);
    EXPECT_EQ(r.segments[1].offset, 2300 + 900);
    EXPECT_EQ(r.segments[2].first_frame, 5300u);
    EXPECT_EQ(r.segments[2].offset, 5300 + 50);
    EXPECT_EQ(r.offset(), 700);
    EXPECT_EQ(r.compared_frames, 6000u);
    EXPECT_EQ(r.excluded_frames, 300u);
    EXPECT_EQ(r.mismatched_samples, 0u);
}

TEST(RampComparisonSegments, AJumpWithinASegmentIsCountedNotForgiven) {
    SimRampComparator comparator(kChannels, kChannels);
    std::vector<int32_t> r = recording(2000, 100, kChannels);
    // One frame comes twice from frame 1000 on: every later sample is off by one frame.
    const std::vector<int32_t> later = recording(2000, 101, kChannels);
    r.resize(1000 * kChannels);
    r.insert(r.end(), later.begin() + 1000 * kChannels, later.end());
    comparator.add(r, false);
    EXPECT_EQ(comparator.result().segments.size(), 1u);
    EXPECT_EQ(comparator.result().mismatched_samples, 1000u * kChannels);
}

} // namespace
} // namespace olbin::sim
