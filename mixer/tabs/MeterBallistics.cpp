/*
 * Holds the moving state of one level meter and reports which bands to redraw, by comparing bar,
 * lamp and peak line with their values before the tick.
 */
#include "mixer/tabs/MeterBallistics.h"

#include <algorithm>
#include <cmath>

int MeterBallistics::levelToSteps(int peakValue)
{
    if (peakValue <= 0)
        return 0;
    // log10(4096) = 3.61236; the logarithm of the value in single precision, as the device's
    // 12-bit scale was calibrated.
    const float logarithm = std::log10(static_cast<float>(peakValue));
    // Half decibels relative to 4096, rounded to the nearest: 2048 gives -12 and so 62 steps, 64
    // gives -72 and 20 steps, and 63 falls just below and gives 0.
    const int h = static_cast<int>(std::floor(40.0 * (static_cast<double>(logarithm) - 3.61236) + 0.5));
    if (h < -72)
        return 0;
    if (h <= -36)
        return 2 * (h / 8) + 38;
    if (h <= -18)
        return 2 * (h / 4) + 56;
    if (h <= -6)
        return 2 * (h / 2) + 74;
    return 2 * h + 86;
}

std::vector<juce::Rectangle<int>> MeterBallistics::tick(int peakValue, int width)
{
    const int oldLevel = level;
    const int oldOverload = overload;
    const int oldPeak = peak;

    if (peakHold)
    {
        // level is still the previous tick's bar here, so the line follows a rise one tick later.
        if (peak < level)
        {
            peak = level;
            holdTicks = kHoldTicks;
        }
        else if (holdTicks > 0)
            --holdTicks;
        else if (peak > 0)
            --peak;
    }

    const int steps = levelToSteps(peakValue);
    // The bar rises at once but falls at most 3 steps: from 62, silence leaves 59.
    level = std::max(steps, std::max(level - kFallPerTick, 0));
    overload = (threshold > 0 && steps >= threshold) ? kLampFull : std::max(overload - 2, 0);

    std::vector<juce::Rectangle<int>> bands;
    const int inner = width - 2;
    if (overload != oldOverload)
        bands.emplace_back(1, 0, inner, kLampHeight);
    if (level != oldLevel)
    {
        // For 62 to 59 the edge moves from y 56 to y 62, giving a band at 56 that is 8 high.
        const int oldTop = kBarBottom - 2 * oldLevel;
        const int newTop = kBarBottom - 2 * level;
        bands.emplace_back(1, std::min(oldTop, newTop), inner, std::abs(oldTop - newTop) + 2);
    }
    if (peak < oldPeak)
        bands.emplace_back(1, kBarBottom - 2 - 2 * oldPeak, inner, 2 * (oldPeak - peak) + 4);
    return bands;
}
