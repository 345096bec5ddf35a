// Pinned EAP peaks (olbin-simctl pin-peaks): the pin words and the meters holding a pinned level.
#include "sim/device/SimEapMeters.h"
#include "sim/device/SimPeakPins.h"

#include <gtest/gtest.h>

namespace {

using namespace olbin::sim;

// Checks pinned peaks in two halves: the words that ask for them and the meters that hold them.
// parse_peak_pins turns words such as "12=4095" or "4=off" into peak and level pairs, where an
// absent level means release. SimEapMeters::pin_peak accepts the same kind of level, and an absent
// one hands the peak back to the audio.
TEST(SimPeakPins, WordsAndTheirErrors) {
    std::string error;
    const auto pins = parse_peak_pins("12=4095 13=0  4=off ", error);
    ASSERT_TRUE(pins.has_value()) << error;
    ASSERT_EQ(pins->size(), 3u);
    EXPECT_EQ((*pins)[0].peak, 12u);
    EXPECT_EQ((*pins)[0].level, 4095u);
    EXPECT_EQ((*pins)[1].level, 0u);
    EXPECT_FALSE((*pins)[2].level.has_value());

    for (const char* wrong : {"", "  ", "12", "=5", "x=5", "1=4096", "1=-1", "1=5x", "1=", "1=Off",
                              "99999999999=1"}) {
        // Cleared for each word, so a message left by the previous one cannot pass for this one's.
        error.clear();
        EXPECT_FALSE(parse_peak_pins(wrong, error).has_value()) << wrong;
        EXPECT_FALSE(error.empty()) << wrong;
    }
}

TEST(SimPeakPins, APinnedPeakReadsItsLevelUntilReleased) {
    SimEapMeters meters(4, 18, 16);
    // Route 0 reads device input 0, route 1 device input 1.
    meters.set_plan(std::vector<uint32_t>{0x4000, 0x4101}, std::vector<uint32_t>(16 * 18, 0));
    meters.pin_peak(1, 2048);
    meters.pin_peak(3, 7);
    // Samples sit 11 bits above the peak scale, so 0x100 << 11 reads back as 0x100.
    meters.device_inputs(0, 2, std::vector<int32_t>{0x100 << 11, 0x200 << 11});
    EXPECT_EQ(meters.take_peak(0), 0x100u);
    EXPECT_EQ(meters.take_peak(1), 2048u) << "the audio does not move a pinned peak";
    EXPECT_EQ(meters.take_peak(1), 2048u) << "reading does not clear it";
    EXPECT_EQ(meters.take_peak(3), 7u) << "also on a route past the router's count";
    meters.pin_peak(1, std::nullopt);
    EXPECT_EQ(meters.take_peak(1), 0u) << "released: what the audio brought since the last take";
    meters.device_inputs(0, 2, std::vector<int32_t>{0, 0x300 << 11});
    EXPECT_EQ(meters.take_peak(1), 0x300u);
}

} // namespace
