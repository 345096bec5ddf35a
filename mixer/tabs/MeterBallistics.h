// The level meter's arithmetic without a component: the scale from a 12-bit peak value to meter
// steps, and one 50 ms tick of the bar, the peak-hold line and the overload lamp with the bands
// of the meter that the tick changed. VMeter draws what this holds.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

/** Meter geometry (meter coordinates): the lamp is the band y 0..3; step s is lit down from
    y = 180 - 2s, so the full bar of 86 steps reaches y 8. Not thread-safe; the message thread
    owns each meter. */
class MeterBallistics
{
public:
    static constexpr int kFullScale = 86;   // steps of 2 pixels
    static constexpr int kBarBottom = 180;  // y below the lowest step
    static constexpr int kLampHeight = 4;
    static constexpr int kLampFull = 80;    // lamp brightness after an overload; fades 2 a tick
    static constexpr int kFallPerTick = 3;  // steps
    static constexpr int kHoldTicks = 9;    // ticks the held peak stays before it falls

    /** The steps of a peak value 0..4095: a half-decibel scale relative to 4096, coarse at the
        bottom (8 half-dB a 2 steps below -18 dB) and fine at the top; nothing below -36 dB. */
    static int levelToSteps(int peakValue);

    /** One tick with a peak value; returns the bands of a meter `width` pixels wide that need a
        repaint (lamp, bar edge, fallen peak line), in that order. */
    std::vector<juce::Rectangle<int>> tick(int peakValue, int width);

    void setPeakHold(bool on) { peakHold = on; }

    int getLevel() const { return level; }
    int getOverload() const { return overload; }
    int getPeak() const { return peak; }
    bool hasPeakHold() const { return peakHold; }

private:
    int level = 10;
    int overload = 0;
    bool peakHold = false;
    int peak = 0;
    int holdTicks = 10;
    int threshold = kFullScale;
};
