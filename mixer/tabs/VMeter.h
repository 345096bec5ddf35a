// VMeter: the vertical level meter of the mixer strips, 9 x 180 pixels: a falling bar on a
// logarithmic scale of 86 steps of 2 pixels, an optional peak-hold line and an overload lamp.
#pragma once

#include "mixer/tabs/MeterBallistics.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Message thread only. Buffered to an image; each tick repaints only the bands it changed. */
class VMeter : public juce::Component
{
public:
    VMeter();
    ~VMeter() override;

    /** One tick with a 12-bit peak value (0..4095); called by the strips' 50 ms timers. */
    void setLevel(int peakValue);
    void setPeakHold(bool on);
    static int levelToSteps(int peakValue) { return MeterBallistics::levelToSteps(peakValue); }

    const MeterBallistics& getBallistics() const { return ballistics; }

    // ^juce::Component
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    MeterBallistics ballistics;
    juce::Image litImage;
    juce::Image unlitImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VMeter)
};
