// The "General" tab of the device window: the selected device's model, nickname, status and
// clock.
#pragma once

#include "model/LeaveSubject.h"
#include "pal/event_bus.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Shows the device given to setDevice and renames it when the user edits the nickname; sends
    "nickname changed" to the other pages, the device list and the bus page; takes "clients open"
    and "clients closed" from the bus page.

    The device_listener calls run on the model's notification thread with base_lock held (and on
    the message thread from setDevice); they store the device's values under pageLock and
    trigger the asynchronous update. Components change on the message thread only.

    Lock order: base_lock, then pageLock. */
class DeviceGeneralComponent : public juce::Component,
                               public juce::Label::Listener,
                               public juce::ActionBroadcaster,
                               public juce::ActionListener,
                               public device_listener,
                               public juce::AsyncUpdater
{
public:
    /** A nickname record holds 63 bytes of UTF-8 and its terminator. */
    static constexpr int nicknameBytes = 63;

    DeviceGeneralComponent();
    ~DeviceGeneralComponent() override;

    /** Leaves the shown device and follows the one with that unique id on the bus (none when it
        is not there). Message thread. */
    void setDevice(juce::uint64 guid, const pelm::vorl::reference<event_bus>& bus);

    /** The typed text as a nickname: trimmed, at most 63 characters and at most 63 bytes of
        UTF-8, never cut inside a character. */
    static juce::String cutNickname(const juce::String& typed);

    /** The status text of a device state. */
    static juce::String statusText(int state);

    juce::Label& getNicknameField() noexcept { return nicknameField; }
    juce::Label& getStatusValue() noexcept { return statusValue; }
    juce::Label& getClockValue() noexcept { return clockValue; }
    juce::Label& getClockCaption() noexcept { return clockCaption; }
    juce::Label& getWarningLabel() noexcept { return warningLabel; }
    juce::TextEditor& getDescriptionBox() noexcept { return descriptionBox; }

    // ^juce::Label::Listener
    void labelTextChanged(juce::Label* label) override;
    // ^juce::ActionListener
    void actionListenerCallback(const juce::String& message) override;
    // ^juce::AsyncUpdater
    void handleAsyncUpdate() override;

    // ^device_listener
    void mount(const pelm::vorl::reference<event_device>& device) override;
    void unmount() override;
    void nickname_changed() override;
    void state_changed() override;
    void clock_rate_changed() override;
    void clock_status_changed() override;

    // ^juce::Component
    void resized() override;
    void lookAndFeelChanged() override;
    void broughtToFront() override;

private:
    pelm::vorl::reference<event_device> followed() const;

    juce::Label descriptionCaption{{}, "Device\ndescription:"};
    juce::TextEditor descriptionBox;
    juce::Label nicknameField{"Dev nickname", "(unknown)"};
    juce::Label nicknameCaption{"Nickname label", "Nickname:"};
    juce::Label statusCaption{{}, "Status:"};
    juce::Label statusValue;
    juce::Label warningLabel;
    juce::Label clockCaption;
    juce::Label clockValue;

    juce::uint64 guid = 0; // message thread

    // Under pageLock: written by the listener calls, read on the message thread.
    juce::CriticalSection pageLock;
    juce::String description;
    juce::String nickname;
    int state = 7;
    int measuredRate = 0;
    bool locked = false;

    bool showMeasuredRate = false; // read once at construction

    JUCE_DECLARE_NON_COPYABLE(DeviceGeneralComponent)
};
