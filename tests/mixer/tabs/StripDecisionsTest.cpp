// The strips' layout, the gain fader's value texts and the tab's enablement, as tables.
#include "mixer/tabs/MixSlider.h"
#include "mixer/tabs/MixerEnablement.h"
#include "mixer/tabs/StripLayout.h"

#include <gtest/gtest.h>

namespace {

using Box = juce::Rectangle<int>;

TEST(StripLayout, AChannelStripOf55Pixels)
{
    // The knob and buttons are centred with the half pixel dropped: (55 - 36) / 2 = 9.5 gives x 9,
    // and (55 - 22) / 2 = 16.5 gives x 16. The meter starts 4 pixels after the fader's right edge,
    // 4 + 30 + 4 = 38, and solo sits 4 below mute, 305 + 22 + 4 = 331.
    const auto layout = channelStripLayout(55);
    EXPECT_EQ(layout.pan, Box(9, 43, 36, 36));
    EXPECT_EQ(layout.gain, Box(4, 83, 30, 210));
    EXPECT_EQ(layout.meter, Box(38, 95, 9, 180));
    EXPECT_EQ(layout.mute, Box(16, 305, 22, 22));
    EXPECT_EQ(layout.solo, Box(16, 331, 22, 22));
}

TEST(StripLayout, TheMasterStripOf65Pixels)
{
    // Each meter again follows its left neighbour by 4 pixels: 4 + 28 + 4 = 36, then 36 + 9 + 4 =
    // 49. Mute lies 12 below the fader, 47 + 210 + 12 = 269.
    const auto layout = masterStripLayout(65);
    EXPECT_EQ(layout.gain, Box(4, 47, 28, 210));
    EXPECT_EQ(layout.meterLeft, Box(36, 55, 9, 180));
    EXPECT_EQ(layout.meterRight, Box(49, 55, 9, 180));
    EXPECT_EQ(layout.mute, Box(21, 269, 22, 22));
}

TEST(GainText, TheValueBoxShowsTheGainTablesDecibels)
{
    // The value is cut to a whole table index, not rounded: 0.7 still reads as index 0, where
    // rounding would give the -80.7 of index 1. Negative values read like 0.
    const std::pair<double, const char*> cases[] = {
        {0.0, "-\xe2\x88\x9e"}, {-3.0, "-\xe2\x88\x9e"}, {0.7, "-\xe2\x88\x9e"}, {1.0, "-80.7"},
        {60.0, "-9.5"},         {100.0, "-0.2"},         {101.0, "0.0"},        {128.0, "5.9"},
        {130.0, "6.0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(MixSlider::gainText(value), juce::String(juce::CharPointer_UTF8(text))) << value;
}

// The table fills these by position: three inputs first, then seven expected answers, so a new
// field must keep that order.
struct EnablementCase {
    MixerDevice device;
    bool directOut, locked;
    bool tabEnabled, tabHidden, controlsApply, strips, boxTicked, boxEnabled, reset;
};

TEST(MixerEnablement, DeviceDirectOutAndLockDecideWhatCanBeUsed)
{
    using enum MixerDevice;
    // With a device present, the box is ticked by direct out or the lock, and the lock alone
    // disables it. Strips and reset are usable when neither is set. The device kind changes just
    // the tab's enabled and hidden state.
    const EnablementCase cases[] = {
        // Without a device only the tab is disabled; its controls keep their state.
        {none, false, false, false, false, false, false, false, false, false},
        {none, true, true, false, false, false, false, false, false, false},
        {withEap, false, false, true, false, true, true, false, true, true},
        {withEap, true, false, true, false, true, false, true, true, false},
        {withEap, false, true, true, false, true, false, true, false, false},
        {withEap, true, true, true, false, true, false, true, false, false},
        {withoutEap, false, false, false, true, true, true, false, true, true},
        {withoutEap, true, false, false, true, true, false, true, true, false},
        {withoutEap, false, true, false, true, true, false, true, false, false},
        {withoutEap, true, true, false, true, true, false, true, false, false},
    };
    for (const auto& c : cases) {
        const auto e = mixerEnablement(c.device, c.directOut, c.locked);
        const auto where = testing::Message() << int(c.device) << " directOut " << c.directOut
                                              << " locked " << c.locked;
        EXPECT_EQ(e.tabEnabled, c.tabEnabled) << where;
        EXPECT_EQ(e.tabHidden, c.tabHidden) << where;
        EXPECT_EQ(e.controlsApply, c.controlsApply) << where;
        EXPECT_EQ(e.stripsEnabled, c.strips) << where;
        EXPECT_EQ(e.boxTicked, c.boxTicked) << where;
        EXPECT_EQ(e.boxEnabled, c.boxEnabled) << where;
        EXPECT_EQ(e.resetEnabled, c.reset) << where;
    }
}

}  // namespace
