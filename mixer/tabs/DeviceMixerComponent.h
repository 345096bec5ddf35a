// DeviceMixerComponent: one tab of the device window for one mixer of the selected device: a
// heading, a strip per input channel and the master strip at the description's positions, the
// mixer's labels, a "Direct Out" tick box and a reset button. It is built from the engine's
// layout events (through the device window), follows the engine's value events for its mixer,
// turns the user's actions into commands for the engine and shows live levels from the device's
// peak values, read every 80 ms while the tab is enabled and showing.
#pragma once

#include "mixer/tabs/MasterChannelStrip.h"
#include "mixer/tabs/MixChannelStrip.h"
#include "mixer/tabs/MixerEnablement.h"
#include "mixer/MixerEvent.h"
#include "mixer/MixerModel.h"
#include "pal/event_device.h"
#include "pal/listeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class Blender;

/** Threads: everything runs on the message thread except mount and unmount, which the device
    makes on the model's notification thread (or inside add_listener and remove_listener) with
    base_lock held; they only keep or drop the device reference, stop the peak poll and trigger
    the asynchronous update. The reference (m_subject) is read and written only under base_lock,
    so the poll and the heading work on a copy taken under it and a device that unmounts meanwhile
    stays alive until the copy goes. */
class DeviceMixerComponent : public juce::Component,
                             public juce::Button::Listener,
                             public device_listener,
                             public juce::ChangeListener,
                             public juce::ActionBroadcaster,
                             public juce::Timer,
                             public juce::AsyncUpdater
{
public:
    static constexpr int kPeakPollMs = 80;
    // The device reports 34 peak values; indexes up to 63 read 0, others are never read.
    static constexpr int kPeaksRead = 34;
    static constexpr int kPeakBuffer = 64;
    static constexpr int kInitialWidth = 700;

    /** Created disabled; `engine` must outlive the tab. */
    DeviceMixerComponent(Blender& engine, const juce::String& tabName, int mixerId);
    ~DeviceMixerComponent() override;

    /** A strip for channel `index` (named `name`): only the next index in order, below 32. */
    void addChannelStrip(int index, const juce::String& name);
    /** The strip's x; it moves at the next layout. */
    void setChannelX(int index, int x);
    /** Places the master and makes the tab's width the master's right edge plus 230. */
    void setMasterX(int x);
    int getMixerWidth() const { return mixerWidth; }
    /** At most 8 labels; each is drawn at the tab's bottom at its x. */
    void addLabel(int x, const juce::String& text);
    /** The device window's lock of the high-rate mixers. */
    void setLocked(bool value);
    void updateEnablement();

    int getMixerId() const { return mixerId; }
    int getStripCount() const { return stripCount; }
    MixChannelStrip* getStrip(int index) const;
    MasterChannelStrip& getMasterStrip() { return *masterStrip; }
    juce::ToggleButton& getDirectOutToggle() { return *directOutToggle; }
    juce::TextButton& getResetButton() { return *resetButton; }
    const juce::String& getTitle() const { return title; }
    const juce::StringArray& getLabelTexts() const { return labelTexts; }
    int getLabelX(int index) const { return labelX[static_cast<size_t>(index)]; }
    int getPeakId(int index) const { return peakIds[static_cast<size_t>(index)]; }
    float getMeterScale(int index) const { return meterScales[static_cast<size_t>(index)]; }
    int getMasterPeakId(int side) const { return side == 0 ? masterPeakId0 : masterPeakId1; }
    bool isDirectOut() const { return directOut; }
    bool isLocked() const { return locked; }
    /** One event of the engine: the value events (channelGain to mixerDescription) of this
        mixer change the tab; every other event is ignored. */
    void handleMixerEvent(const MixerEvent& event);
    /** One peak poll as the timer makes it. */
    void pollPeaks() { timerCallback(); }

    // ^juce::Component
    void enablementChanged() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    // ^juce::AsyncUpdater: the enablement, after the device came or went.
    void handleAsyncUpdate() override;
    // ^juce::Button::Listener: the tick box and reset.
    void buttonClicked(juce::Button*) override;
    // ^juce::ChangeListener: the engine's value events for this mixer.
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    // ^device_listener
    void mount(const pelm::vorl::reference<event_device>& device) override;
    void unmount() override;
    // ^juce::Timer: the peak poll.
    void timerCallback() override;

private:
    // A copy of the device reference taken under base_lock; empty when none.
    pelm::vorl::reference<event_device> followed() const;

    Blender& engine;
    int mixerId;
    std::array<MixChannelStrip*, kMaxChannels> strips{};
    int stripCount = 0;
    std::array<int, kMaxChannels> peakIds{};
    std::unique_ptr<MasterChannelStrip> masterStrip;
    int masterPeakId0 = 0;
    int masterPeakId1 = 0;
    std::array<float, kMaxChannels> meterScales{};
    std::unique_ptr<juce::ToggleButton> directOutToggle;
    bool directOut = false;
    bool locked = false;
    std::unique_ptr<juce::TextButton> resetButton;
    juce::StringArray labelTexts;
    std::array<int, kMaxLabels> labelX{};
    juce::String dirOutPrefix;
    juce::String title;
    int mixerWidth = kInitialWidth;
    // Owns the strips that `strips` points at.
    juce::OwnedArray<MixChannelStrip> ownedStrips;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeviceMixerComponent)
};
