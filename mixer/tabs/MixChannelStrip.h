// MixChannelStrip: one input channel of a mixer tab (pan knob, gain fader, mute and solo tick
// boxes, level meter). Every user action becomes one command for the mixer engine; the engine's
// answers come back through the tab as setters that send nothing.
#pragma once

#include "mixer/tabs/MixSlider.h"
#include "mixer/tabs/VMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Message thread only. Commands ("pan", "gain", "mute", "solo" + ":MM+CC=" + value) go to the
    action listeners, the engine. */
class MixChannelStrip : public juce::Component,
                        public juce::Slider::Listener,
                        public juce::Button::Listener,
                        public juce::ActionBroadcaster,
                        public juce::Timer
{
public:
    static constexpr int kMeterTickMs = 50;

    MixChannelStrip(const juce::String& name, int mixerId, int channel);
    ~MixChannelStrip() override;

    void setXOffset(int x) { xOffset = x; }
    int getXOffset() const { return xOffset; }
    /** Starts the meter's 50 ms ticks, or stops them. */
    void setMeterActive(bool active);
    void setPeakHold(bool on);
    /** The level for the next meter tick. */
    void setLevel(int value) { level = value; }

    // Move the controls without notification: no command is sent.
    void setPan(int pan);
    void setGainIndex(int index);
    void setMute(bool on);
    void setSolo(bool on);

    PanSlider& getPanKnob() { return panKnob; }
    MixSlider& getGainSlider() { return gainSlider; }
    VMeter& getMeter() { return meter; }
    juce::ToggleButton& getMuteToggle() { return muteToggle; }
    juce::ToggleButton& getSoloToggle() { return soloToggle; }

    // ^juce::Component
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    // ^juce::Slider::Listener
    void sliderValueChanged(juce::Slider*) override;
    // ^juce::Button::Listener
    void buttonClicked(juce::Button*) override;
    // ^juce::Timer: one meter tick; a disabled strip's meter falls.
    void timerCallback() override;

private:
    int mixerId;
    int channel;
    int xOffset = 0;
    PanSlider panKnob{"pan"};
    MixSlider gainSlider{"gain"};
    VMeter meter;
    juce::ToggleButton muteToggle{"~M"};
    juce::ToggleButton soloToggle{"~S"};
    int level = 0;
    juce::String commandSuffix;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MixChannelStrip)
};
