// The level meter's scale and ticks, without a component: steps, bar fall, lamp, peak hold and
// the bands each tick repaints.
#include "mixer/tabs/MeterBallistics.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Band = juce::Rectangle<int>;

struct ScaleCase {
    int value;
    int steps;
};

TEST(MeterScale, PeakValuesMapOntoSteps)
{
    // 63 gives h = -73, below the -72 floor: nothing lights until 64.
    const ScaleCase cases[] = {{-5, 0},   {0, 0},    {62, 0},    {63, 0},    {64, 20},
                               {128, 24}, {512, 30}, {531, 40},  {700, 42},  {1024, 44},
                               {2047, 62}, {2048, 62}, {2896, 68}, {3000, 76}, {3980, 86},
                               {4095, 86}};
    for (const auto& c : cases)
        EXPECT_EQ(MeterBallistics::levelToSteps(c.value), c.steps) << c.value;
}

std::vector<int> levels(MeterBallistics& meter, const std::vector<int>& values)
{
    std::vector<int> seen;
    for (int value : values) {
        meter.tick(value, 9);
        seen.push_back(meter.getLevel());
    }
    return seen;
}

TEST(MeterTicks, ANewMeterFallsFromTenToNothing)
{
    MeterBallistics meter;
    EXPECT_EQ(meter.getLevel(), 10);
    EXPECT_EQ(levels(meter, {0, 0, 0, 0, 0}), (std::vector<int>{7, 4, 1, 0, 0}));
}

TEST(MeterTicks, AFullScaleTickFallsThreeStepsATickAndTheLampFadesTwo)
{
    MeterBallistics meter;
    std::vector<int> bar, lamp;
    for (int value : {4095, 0, 0, 0, 0}) {
        meter.tick(value, 9);
        bar.push_back(meter.getLevel());
        lamp.push_back(meter.getOverload());
    }
    EXPECT_EQ(bar, (std::vector<int>{86, 83, 80, 77, 74}));
    EXPECT_EQ(lamp, (std::vector<int>{80, 78, 76, 74, 72}));
    for (int i = 0; i < 40; ++i)
        meter.tick(0, 9);
    EXPECT_EQ(meter.getOverload(), 0);
}

TEST(MeterTicks, ALevelBelowFullScaleLeavesTheLampDark)
{
    MeterBallistics meter;
    meter.tick(3000, 9);
    EXPECT_EQ(meter.getLevel(), 76);
    EXPECT_EQ(meter.getOverload(), 0);
}

TEST(MeterTicks, TheHeldPeakStaysNineTicksAfterTheBarDropsThenFallsOneStepATick)
{
    MeterBallistics meter;
    meter.setPeakHold(true);
    meter.tick(4095, 9);  // the peak takes the old level (10), the bar 86
    meter.tick(0, 9);     // the peak takes 86; the bar drops below it to 83
    ASSERT_EQ(meter.getPeak(), 86);
    ASSERT_EQ(meter.getLevel(), 83);
    std::vector<int> peaks;
    for (int i = 0; i < 12; ++i) {
        meter.tick(0, 9);
        peaks.push_back(meter.getPeak());
    }
    EXPECT_EQ(peaks, (std::vector<int>{86, 86, 86, 86, 86, 86, 86, 86, 86, 85, 84, 83}));
}

TEST(MeterTicks, WithoutPeakHoldThePeakStaysAtZero)
{
    MeterBallistics meter;
    meter.tick(4095, 9);
    meter.tick(0, 9);
    EXPECT_EQ(meter.getPeak(), 0);
}

struct BandCase {
    const char* name;
    std::vector<int> before;  // ticks that set the meter up
    int value;
    std::vector<Band> bands;
};

TEST(MeterTicks, EachTickRepaintsOnlyTheBandsThatChanged)
{
    const BandCase cases[] = {
        // The bar from 10 steps (y 160) to 86 (y 8) and the lamp lit.
        {"rise to full scale", {}, 4095, {{1, 0, 7, 4}, {1, 8, 7, 154}}},
        // 10 -> 7 steps: y 160 -> 166.
        {"fall", {}, 0, {{1, 160, 7, 8}}},
        // Steady at 76 steps: nothing.
        {"steady", {3000}, 3000, {}},
        // At 84 steps (3900) the bar holds while the lamp fades.
        {"lamp fades", {4095, 3900}, 3900, {{1, 0, 7, 4}}},
        // The lamp fades, the bar falls 86 -> 83 (y 8 -> 14).
        {"silent after full scale", {4095}, 0, {{1, 0, 7, 4}, {1, 8, 7, 8}}},
    };
    for (const auto& c : cases) {
        MeterBallistics meter;
        for (int value : c.before)
            meter.tick(value, 9);
        EXPECT_EQ(meter.tick(c.value, 9), c.bands) << c.name;
    }
}

TEST(MeterTicks, AFallingHeldPeakRepaintsItsOldAndNewLine)
{
    MeterBallistics meter;
    meter.setPeakHold(true);
    meter.tick(4095, 9);
    meter.tick(0, 9);
    for (int i = 0; i < 9; ++i)
        meter.tick(0, 9);
    ASSERT_EQ(meter.getPeak(), 86);
    const int levelBefore = meter.getLevel();
    const auto bands = meter.tick(0, 9);
    ASSERT_EQ(meter.getPeak(), 85);
    // Lamp, bar edge, then the peak line from 86 to 85: y 178 - 172 = 6, 2 + 4 = 6 high.
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0], Band(1, 0, 7, 4));
    EXPECT_EQ(bands[1], Band(1, 180 - 2 * levelBefore, 7, 8));
    EXPECT_EQ(bands[2], Band(1, 6, 7, 6));
}

}  // namespace
