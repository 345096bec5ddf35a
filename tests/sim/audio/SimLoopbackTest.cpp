// The devices' audio loopback: receiver channel n comes back on transmitter channel n, numbered
// across the entries, `delay` frames later; frames never rendered, channels the receivers do
// not have, frames before the delay and frames older than the ring come back silent; a clear
// forgets everything.
#include "sim/audio/SimLoopback.h"

#include <gtest/gtest.h>
#include <vector>

namespace olbin::sim {
namespace {

int32_t value(uint64_t frame, uint32_t channel) {
    return int32_t(frame * 100 + channel + 1);
}

// Renders frames [first, first + frames) into receiver entry `entry` of `channels` channels,
// whose first device-wide channel is `base`.
void render(SimLoopback& loop, size_t entry, uint32_t channels, uint32_t base, uint64_t first,
            uint64_t frames) {
    std::vector<int32_t> in(frames * channels);
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            in[f * channels + c] = value(first + f, base + c);
        }
    }
    loop.sink(entry).write_frames(first, channels, in);
}

std::vector<int32_t> read(SimLoopback& loop, size_t entry, uint32_t channels, uint64_t first,
                          uint64_t frames) {
    std::vector<int32_t> out(frames * channels, -1);
    loop.source(entry).read_frames(first, channels, out);
    return out;
}

struct LoopCase {
    const char* name;
    uint32_t delay;
};

class Loopback : public testing::TestWithParam<LoopCase> {};

TEST_P(Loopback, ChannelsComeBackAcrossEntriesAfterTheDelay) {
    const uint32_t delay = GetParam().delay;
    // Receivers 8 + 2 channels, transmitters 8 + 8, as the default Model D.
    const uint32_t widest[] = {8, 2};
    SimLoopback loop(widest, 2, delay);
    const uint32_t rx[] = {8, 2};
    const uint32_t tx[] = {8, 8};
    loop.set_layout(rx, tx);
    render(loop, 0, 8, 0, 1000, 64);
    render(loop, 1, 2, 8, 1000, 64);

    const std::vector<int32_t> first = read(loop, 0, 8, 1000 + delay, 64);
    const std::vector<int32_t> second = read(loop, 1, 8, 1000 + delay, 64);
    for (uint64_t f = 0; f < 64; ++f) {
        for (uint32_t c = 0; c < 8; ++c) {
            ASSERT_EQ(first[f * 8 + c], value(1000 + f, c)) << f << " " << c;
            // Transmitter channels 8 and 9 carry the second receiver; 10-15 have no receiver.
            ASSERT_EQ(second[f * 8 + c], c < 2 ? value(1000 + f, 8 + c) : 0) << f << " " << c;
        }
    }
    // Frames just outside what was rendered are silence.
    EXPECT_EQ(read(loop, 0, 8, 999 + delay, 1), std::vector<int32_t>(8, 0));
    EXPECT_EQ(read(loop, 0, 8, 1064 + delay, 1), std::vector<int32_t>(8, 0));
}

INSTANTIATE_TEST_SUITE_P(Delays, Loopback,
                         testing::Values(LoopCase{"None", 0}, LoopCase{"Odd", 37},
                                         LoopCase{"Longest", SimLoopback::kMaxDelayFrames}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoopbackRules, FramesBeforeTheDelayOlderThanTheRingOrClearedAreSilent) {
    const uint32_t widest[] = {2};
    SimLoopback loop(widest, 1, 37);
    const uint32_t rx[] = {2};
    const uint32_t tx[] = {2};
    loop.set_layout(rx, tx);
    render(loop, 0, 2, 0, 0, 8);
    EXPECT_EQ(read(loop, 0, 2, 0, 8), std::vector<int32_t>(16, 0));
    EXPECT_EQ(read(loop, 0, 2, 37, 1), (std::vector<int32_t>{value(0, 0), value(0, 1)}));

    // A frame a whole ring later takes the slot of the old one: the old one reads as silence.
    const uint64_t ring = 65536; // the ring of delay 37: 2^16 frames
    render(loop, 0, 2, 0, ring, 1);
    EXPECT_EQ(read(loop, 0, 2, 37, 1), std::vector<int32_t>(2, 0));
    EXPECT_EQ(read(loop, 0, 2, ring + 37, 1),
              (std::vector<int32_t>{value(ring, 0), value(ring, 1)}));

    loop.clear();
    EXPECT_EQ(read(loop, 0, 2, ring + 37, 1), std::vector<int32_t>(2, 0));
}

TEST(LoopbackRules, AStreamWiderThanItsEntryKeepsOnlyTheEntrysChannels) {
    const uint32_t widest[] = {2};
    SimLoopback loop(widest, 1, 0);
    const uint32_t rx[] = {2};
    const uint32_t tx[] = {4};
    loop.set_layout(rx, tx);
    render(loop, 0, 4, 0, 10, 1);
    EXPECT_EQ(read(loop, 0, 4, 10, 1), (std::vector<int32_t>{value(10, 0), value(10, 1), 0, 0}));
}

} // namespace
} // namespace olbin::sim
