/*
 * Turns the user's fader and mute moves into text commands for the action listeners and shows two
 * levels on a timer. setLevels only stores the pair; timerCallback hands it to the meters, so new
 * levels wait while setMeterActive has the timer stopped. The setters move the controls without
 * notification, which keeps a value set from outside from going out again as a command.
 */
#include "mixer/tabs/MasterChannelStrip.h"

#include "mixer/tabs/StripLayout.h"

// Mixer 3 gets the suffix ":03+00=", so its fader at 100 sends "master_gain:03+00=100".
MasterChannelStrip::MasterChannelStrip(const juce::String& name, int mixerId)
    : juce::Component(name), mixerId(mixerId), commandSuffix(juce::String::formatted(":%02d+00=", mixerId))
{
    addAndMakeVisible(gainSlider);
    addAndMakeVisible(muteToggle);
    addAndMakeVisible(meterLeft);
    addAndMakeVisible(meterRight);
    meterRight.setPeakHold(true);
    muteToggle.addListener(this);
    gainSlider.addListener(this);
    lookAndFeelChanged();
}

MasterChannelStrip::~MasterChannelStrip()
{
    stopTimer();
}

void MasterChannelStrip::setMeterActive(bool active)
{
    if (active)
        startTimer(kMeterTickMs);
    else
        stopTimer();
}

void MasterChannelStrip::setPeakHold(bool on)
{
    meterLeft.setPeakHold(on);
    meterRight.setPeakHold(on);
}

void MasterChannelStrip::setLevels(int left, int right)
{
    levelLeft = left;
    levelRight = right;
}

void MasterChannelStrip::setGainIndex(int index)
{
    gainSlider.setValue(index, juce::dontSendNotification);
}

void MasterChannelStrip::setMute(bool on)
{
    muteToggle.setToggleState(on, juce::dontSendNotification);
}

void MasterChannelStrip::lookAndFeelChanged()
{
    repaint();
}

void MasterChannelStrip::enablementChanged()
{
    // isEnabled also counts the parents, so disabling the tab greys out both controls here.
    const bool enabled = isEnabled();
    gainSlider.setEnabled(enabled);
    muteToggle.setEnabled(enabled);
}

void MasterChannelStrip::paint(juce::Graphics& g)
{
    paintStrip(g, *this);
}

void MasterChannelStrip::resized()
{
    const auto layout = masterStripLayout(getWidth());
    gainSlider.setBounds(layout.gain);
    meterLeft.setBounds(layout.meterLeft);
    meterRight.setBounds(layout.meterRight);
    muteToggle.setBounds(layout.mute);
}

void MasterChannelStrip::sliderValueChanged(juce::Slider* slider)
{
    // The slider's name is the command word, so renaming the slider changes the command.
    sendActionMessage(slider->getName() + commandSuffix + juce::String(static_cast<int>(slider->getValue())));
}

void MasterChannelStrip::buttonClicked(juce::Button* button)
{
    sendActionMessage("master_mute" + commandSuffix + juce::String::formatted("%x", button->getToggleState() ? 1 : 0));
}

void MasterChannelStrip::timerCallback()
{
    meterRight.setLevel(levelRight);
    meterLeft.setLevel(levelLeft);
}
