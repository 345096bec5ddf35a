// MixSlider: a strip's gain fader on the 131 gain steps, with its dB value in a box below it;
// PanSlider: a strip's pan knob, centred by a double click.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Message thread only. Range 0..130 in steps of 1, linear vertical, a read-only value box of
    30 x 16 below the fader. The arrow keys move the fader by one step with an asynchronous
    notification, so the listener's command follows. */
class MixSlider : public juce::Slider
{
public:
    explicit MixSlider(const juce::String& name);

    /** The value box's text: "-∞" for index 0 (or below), else the gain table's dB value of the
        index (at most 129: 129 and 130 are both +6 dB) with one decimal place. */
    static juce::String gainText(double value);

    // ^juce::Slider
    /** Keeps the value box made at construction. */
    void lookAndFeelChanged() override;
    bool keyPressed(const juce::KeyPress&) override;
    juce::String getTextFromValue(double value) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MixSlider)
};

/** Message thread only. The owning strip sets style, range and value box. */
class PanSlider : public juce::Slider
{
public:
    explicit PanSlider(const juce::String& name);

    // ^juce::Slider
    /** Centres the pan (value 0) with an asynchronous notification. */
    void mouseDoubleClick(const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PanSlider)
};
