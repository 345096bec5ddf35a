/*
 * Computes the scheme colours from the arguments alone, with no stored state, so a caller that
 * shifts step by step must keep the current colour itself.
 */
#include "look/ColourMaths.h"

namespace ColourMaths
{
juce::Colour blendLevel(juce::uint32 start, juce::uint32 end, int level)
{
    const auto channel = [level](juce::uint32 from, juce::uint32 to, int shift) {
        const int a = static_cast<int>((from >> shift) & 0xFFu);
        const int b = static_cast<int>((to >> shift) & 0xFFu);
        const int step = (b - a) / blendSteps; // C++ division truncates toward zero
        // From 0x00 to 0xFF the step is 255 / 19 = 13, so level 19 gives 247, not 255. Channels
        // less than 19 apart have step 0 and stay at their start value.
        return static_cast<juce::uint8>((a + level * step) & 0xFF);
    };
    return juce::Colour(channel(start, end, 16), channel(start, end, 8), channel(start, end, 0));
}

juce::Colour generatedStart(int hue, int saturation, int value, bool& greyShades)
{
    const int brightnessByte = value < 0 ? (value & 0xFF) : std::min(value, 255);
    const float brightness = static_cast<float>(brightnessByte) / 255.0f;
    // The cast turns a negative hue into a huge number, so one comparison catches both ends: -1
    // becomes 4294967295.
    greyShades = static_cast<juce::uint32>(hue) > 360u;
    if (greyShades)
        return juce::Colour::fromHSV(0.0f, 0.0f, brightness, 1.0f);
    const float saturationLevel = saturation > 255 ? 1.0f : static_cast<float>(saturation & 0xFF) / 255.0f;
    return juce::Colour::fromHSV(static_cast<float>(hue) / 360.0f, saturationLevel, brightness, 1.0f);
}

juce::Colour shifted(juce::Colour base, int n, bool greyShades)
{
    float h = 0.0f;
    float s = 0.0f;
    float v = 0.0f;
    base.getHSB(h, s, v);
    if (greyShades)
        return juce::Colour::greyLevel(v + 0.05f * static_cast<float>(n));
    // The hue is put back last, because each step before it goes through 8-bit channels, whose
    // rounding can move it.
    return base.withBrightness(v + 0.1f * static_cast<float>(n))
        .withSaturation(s + 0.01f * static_cast<float>(n))
        .withHue(h);
}

juce::Colour explicitColour(const juce::String& text)
{
    return juce::Colour(static_cast<juce::uint32>(text.getHexValue32()) | 0xFF000000u);
}
} // namespace ColourMaths
