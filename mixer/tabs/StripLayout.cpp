/*
 * Computes the control positions of both strip kinds from the width alone and paints their shared
 * background. Most positions build on the control above or to the left, so changing one size moves
 * those after it.
 */
#include "mixer/tabs/StripLayout.h"

#include "mixer/ColourIds.h"

ChannelStripLayout channelStripLayout(int width)
{
    // Only pan, mute and solo follow the centre: at width 60 pan spans x 12 to 48, while gain
    // stays at x 4.
    const int c = width / 2;
    ChannelStripLayout layout;
    layout.pan = {c - 18, 43, 36, 36};
    layout.gain = {4, layout.pan.getBottom() + 4, 30, 210};
    layout.meter = {layout.gain.getRight() + 4, layout.pan.getBottom() + 16, 9, 180};
    layout.mute = {c - 11, layout.gain.getBottom() + 12, 22, 22};
    layout.solo = {c - 11, layout.mute.getBottom() + 4, 22, 22};
    return layout;
}

MasterStripLayout masterStripLayout(int width)
{
    MasterStripLayout layout;
    layout.gain = {4, 47, 28, 210};
    layout.meterLeft = {layout.gain.getRight() + 4, 55, 9, 180};
    layout.meterRight = {layout.meterLeft.getRight() + 4, 55, 9, 180};
    layout.mute = {width / 2 - 11, layout.gain.getBottom() + 12, 22, 22};
    return layout;
}

void paintStrip(juce::Graphics& g, const juce::Component& strip)
{
    const auto base = strip.findColour(ColourIds::DeviceTabArea);
    // The panel starts at y 35 to leave room for the name, which may take three lines above it.
    const auto panel = juce::Rectangle<int>(0, 35, strip.getWidth(), strip.getHeight() - 35).toFloat();
    g.setColour(base.brighter(0.3f));
    g.fillRect(panel);
    g.setColour(base.darker(0.4f));
    g.drawRect(panel, 2.0f);

    g.setColour(base.contrasting(1.0f));
    g.drawFittedText(strip.getName(), juce::Rectangle<int>(2, 0, strip.getWidth() - 2, 33),
                     juce::Justification::centredBottom, 3, 0.8f);
}
