// The "Test" tab: puts the selected device into one of sixteen test modes.
#pragma once

#include "firmware/FollowedDevicePage.h"
#include "pal/event_bus.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Shows the device's nickname, unique id and running firmware and sends the chosen test mode
    through the flash loader's test command (whose failures the device object absorbs).

    The device it follows and its nickname are kept by FollowedDevicePage (its listener calls run
    on the model's notification thread). Everything else runs on the message thread.

    Lock order: base_lock, then pageLock. */
class DeviceTestComponent : public juce::Component,
                            public juce::TextEditor::Listener,
                            public juce::Button::Listener,
                            public juce::ComboBox::Listener,
                            public juce::ActionListener,
                            public FollowedDevicePage
{
public:
    DeviceTestComponent();
    ~DeviceTestComponent() override;

    void setDevice(juce::uint64 guid, const pelm::vorl::reference<event_bus>& bus);

    juce::ComboBox& getTestModeBox() noexcept { return testModeBox; }
    juce::Button& getSetTestModeButton() noexcept { return setTestModeButton; }
    juce::Label& getInfoLabel() noexcept { return infoLabel; }
    juce::Label& getRunningInfoLabel() noexcept { return runningInfoLabel; }

    // ^juce::Button::Listener
    void buttonClicked(juce::Button* button) override;
    // ^juce::ComboBox::Listener
    void comboBoxChanged(juce::ComboBox*) override {}
    // ^juce::ActionListener
    void actionListenerCallback(const juce::String& message) override;
    // ^juce::AsyncUpdater
    void handleAsyncUpdate() override;


    // ^juce::Component
    void paint(juce::Graphics&) override {}
    void resized() override;
    void lookAndFeelChanged() override;
    void broughtToFront() override;

private:
    void refreshRunningInfo();

    juce::ComboBox testModeBox{"testmode cb"};
    juce::TextButton setTestModeButton{"sendCmdButton"};
    juce::Label infoLabel{"infoLabel", {}};
    juce::Label runningInfoLabel{"runningVersionInfoLabel", "Current running firmware version: n/a"};


    JUCE_DECLARE_NON_COPYABLE(DeviceTestComponent)
};
