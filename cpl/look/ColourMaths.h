// The arithmetic of the generated and blended colour schemes, apart from any window or setting.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ColourMaths
{
/** Number of steps between the blended scheme's two colours; level 19 is the last used. */
inline constexpr int blendSteps = 19;

/** The opaque colour of blend level k from start towards end (0xRRGGBB each): per channel,
    start + k x ((end - start) / 19) with the division truncated toward zero, modulo 256. The
    truncation means level 19 need not reach end. */
juce::Colour blendLevel(juce::uint32 start, juce::uint32 end, int level);

/** The generated scheme's first colour from the hue, saturation and brightness settings (0..360,
    0..255, 0..255). A hue above 360 (or negative) selects grey shades, reported in greyShades;
    saturation above 255 counts as full; a brightness above 255 counts as 255 and a negative one
    by its low byte. */
juce::Colour generatedStart(int hue, int saturation, int value, bool& greyShades);

/** base moved n shades brighter (negative n: darker): grey shades step brightness by 0.05,
    colours step brightness by 0.1 and saturation by 0.01 and keep their hue. Works from the
    stored 8-bit colour; JUCE limits brightness and saturation to 0..1. */
juce::Colour shifted(juce::Colour base, int n, bool greyShades);

/** An explicit colour setting: hexadecimal digits (others skipped, as getHexValue32 does), the
    low six digits as red, green and blue, always opaque. */
juce::Colour explicitColour(const juce::String& text);
} // namespace ColourMaths
