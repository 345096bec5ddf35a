#include "mixer/tabs/MixSlider.h"

#include "mixer/GainTable.h"

MixSlider::MixSlider(const juce::String& name) : juce::Slider(name)
{
    setRange(0.0, static_cast<double>(kGainMax), 1.0);
    setSliderStyle(juce::Slider::LinearVertical);
    // A click gives the fader the keyboard, so the arrow keys reach keyPressed.
    setWantsKeyboardFocus(true);
    // With lookAndFeelChanged overridden the style change alone would leave the editable box the
    // base class made; the base's own pass builds the read-only box once (no typed input).
    setTextBoxStyle(juce::Slider::TextBoxBelow, true, 30, 16);
    juce::Slider::lookAndFeelChanged();
    lookAndFeelChanged();
}

juce::String MixSlider::gainText(double value)
{
    const int index = static_cast<int>(value);
    if (value < 0.0 || index == 0)
        return juce::String(juce::CharPointer_UTF8("-\xe2\x88\x9e"));
    return juce::String(gainTable[static_cast<size_t>(juce::jmin(index, kGainMax - 1))], 1);
}

void MixSlider::lookAndFeelChanged() {}

bool MixSlider::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    int step = 0;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        step = 1;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        step = -1;
    else
        return false;
    setValue(getValue() + step, juce::sendNotificationAsync);
    return true;
}

juce::String MixSlider::getTextFromValue(double value)
{
    return gainText(value);
}

PanSlider::PanSlider(const juce::String& name) : juce::Slider(name) {}

void PanSlider::mouseDoubleClick(const juce::MouseEvent&)
{
    setValue(0.0, juce::sendNotificationAsync);
}
