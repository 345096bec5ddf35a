#include "mixer/tabs/MeterImages.h"

JUCE_IMPLEMENT_SINGLETON(MeterImages)

namespace
{
// Rows at odd y are the lamp segment's face, rows at even y the gap between two segments.
juce::Colour shaded(juce::Colour colour, int y)
{
    return (y % 2 == 1) ? colour : colour.darker(0.9f);
}

juce::Image paintRows(juce::Colour (*rowColour)(int))
{
    juce::Image image(juce::Image::RGB, MeterImages::kWidth, MeterImages::kHeight, false);
    juce::Graphics g(image);
    for (int y = 0; y < MeterImages::kHeight; ++y)
    {
        g.setColour(shaded(rowColour(y), y));
        g.fillRect(0, y, MeterImages::kWidth, 1);
    }
    return image;
}

juce::Colour unlitColour(int)
{
    return juce::Colour(0x70, 0x70, 0x70);
}
} // namespace

MeterImages::MeterImages() : litImage(paintRows(&MeterImages::litColour)), unlitImage(paintRows(&unlitColour)) {}

MeterImages::~MeterImages()
{
    clearSingletonInstance();
}

juce::Colour MeterImages::litColour(int y)
{
    const juce::Colour red(0xff, 0x20, 0x10);
    const juce::Colour yellow(0xff, 0xe0, 0x20);
    const juce::Colour green(0x30, 0xd0, 0x30);
    // The meter shows rows 8 to 179: red over the top steps (above about -4 dB), yellow at
    // -12 dB (row 80), green from -24 dB down.
    if (y <= 24)
        return red;
    if (y <= 80)
        return red.interpolatedWith(yellow, static_cast<float>(y - 24) / 56.0f);
    if (y <= 130)
        return yellow.interpolatedWith(green, static_cast<float>(y - 80) / 50.0f);
    return green;
}
