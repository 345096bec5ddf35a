/*
 * Turns each change the user makes to pan, gain, mute or solo into one text command for the action
 * listeners, and feeds the level meter from a timer. Values from outside take the setters, which
 * move a control without notification and so cannot cause a command in reply. A level takes a
 * separate path: it is stored first and reaches the meter at the next tick.
 */
#include "mixer/tabs/MixChannelStrip.h"

#include "mixer/ColourIds.h"
#include "mixer/tabs/StripLayout.h"

// Mixer 2, channel 5 gets the suffix ":02+05=", so a pan of -10 sends "pan:02+05=-10".
MixChannelStrip::MixChannelStrip(const juce::String& name, int mixerId, int channel)
    : juce::Component(name), mixerId(mixerId), channel(channel),
      commandSuffix(juce::String::formatted(":%02d+%02d=", mixerId, channel))
{
    panKnob.setSliderStyle(juce::Slider::RotaryHorizontalDrag);
    panKnob.setRange(-50.0, 50.0, 1.0);
    panKnob.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    for (auto* control : std::initializer_list<juce::Component*>{&panKnob, &gainSlider, &muteToggle, &soloToggle})
        addAndMakeVisible(control);
    addAndMakeVisible(meter);
    meter.setLevel(0);

    muteToggle.addListener(this);
    soloToggle.addListener(this);
    panKnob.addListener(this);
    gainSlider.addListener(this);
    lookAndFeelChanged();
}

MixChannelStrip::~MixChannelStrip()
{
    stopTimer();
}

void MixChannelStrip::setMeterActive(bool active)
{
    if (active)
        startTimer(kMeterTickMs);
    else
        stopTimer();
}

void MixChannelStrip::setPeakHold(bool on)
{
    meter.setPeakHold(on);
}

void MixChannelStrip::setPan(int pan)
{
    panKnob.setValue(pan, juce::dontSendNotification);
}

void MixChannelStrip::setGainIndex(int index)
{
    gainSlider.setValue(index, juce::dontSendNotification);
}

void MixChannelStrip::setMute(bool on)
{
    muteToggle.setToggleState(on, juce::dontSendNotification);
}

void MixChannelStrip::setSolo(bool on)
{
    soloToggle.setToggleState(on, juce::dontSendNotification);
}

void MixChannelStrip::lookAndFeelChanged()
{
    repaint();
    // setColour stores a fixed colour in the knob, so it has to be looked up and set again
    // whenever the look changes.
    panKnob.setColour(juce::Slider::rotarySliderFillColourId, findColour(ColourIds::DeviceTabArea));
}

void MixChannelStrip::enablementChanged()
{
    const bool enabled = isEnabled();
    // The meter is left out of the list; timerCallback brings it down by feeding it 0 while the
    // strip is disabled.
    for (auto* control : std::initializer_list<juce::Component*>{&panKnob, &gainSlider, &muteToggle, &soloToggle})
        control->setEnabled(enabled);
}

void MixChannelStrip::paint(juce::Graphics& g)
{
    paintStrip(g, *this);
}

void MixChannelStrip::resized()
{
    const auto layout = channelStripLayout(getWidth());
    panKnob.setBounds(layout.pan);
    gainSlider.setBounds(layout.gain);
    meter.setBounds(layout.meter);
    muteToggle.setBounds(layout.mute);
    soloToggle.setBounds(layout.solo);
}

void MixChannelStrip::sliderValueChanged(juce::Slider* slider)
{
    sendActionMessage(slider->getName() + commandSuffix + juce::String(static_cast<int>(slider->getValue())));
}

void MixChannelStrip::buttonClicked(juce::Button* button)
{
    // Both buttons are named by their captions "~M" and "~S", so the command word comes from the
    // button's address, not from its name as with the sliders.
    const juce::String word = button == &muteToggle ? "mute" : "solo";
    sendActionMessage(word + commandSuffix + juce::String::formatted("%x", button->getToggleState() ? 1 : 0));
}

void MixChannelStrip::timerCallback()
{
    // Overwrites the stored level too, so a strip enabled again shows 0 until the next setLevel.
    if (!isEnabled())
        level = 0;
    meter.setLevel(level);
}
