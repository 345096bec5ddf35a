// MasterChannelStrip: the output of a mixer tab (gain fader, mute tick box, left and right level
// meters). Its commands are "master_gain" and "master_mute" + ":MM+00=" + value.
#pragma once

#include "mixer/tabs/MixSlider.h"
#include "mixer/tabs/VMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Message thread only. Its meters keep showing the levels while the strip is disabled. */
class MasterChannelStrip : public juce::Component,
                           public juce::Slider::Listener,
                           public juce::Button::Listener,
                           public juce::ActionBroadcaster,
                           public juce::Timer
{
public:
    static constexpr int kMeterTickMs = 50;

    MasterChannelStrip(const juce::String& name, int mixerId);
    ~MasterChannelStrip() override;

    void setXOffset(int x) { xOffset = x; }
    int getXOffset() const { return xOffset; }
    void setMeterActive(bool active);
    /** Both meters. */
    void setPeakHold(bool on);
    void setLevels(int left, int right);
    // Without notification: no command is sent.
    void setGainIndex(int index);
    void setMute(bool on);

    MixSlider& getGainSlider() { return gainSlider; }
    VMeter& getMeterLeft() { return meterLeft; }
    VMeter& getMeterRight() { return meterRight; }
    juce::ToggleButton& getMuteToggle() { return muteToggle; }

    // ^juce::Component
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    // ^juce::Slider::Listener
    void sliderValueChanged(juce::Slider*) override;
    // ^juce::Button::Listener
    void buttonClicked(juce::Button*) override;
    // ^juce::Timer: one tick of both meters.
    void timerCallback() override;

private:
    int mixerId;
    int xOffset = 0;
    MixSlider gainSlider{"master_gain"};
    VMeter meterLeft;
    VMeter meterRight;
    juce::ToggleButton muteToggle{"~M"};
    int levelLeft = 0;
    int levelRight = 0;
    juce::String commandSuffix;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MasterChannelStrip)
};
