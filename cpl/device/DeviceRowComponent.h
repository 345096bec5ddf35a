// One row of the device list: the device's picture, nickname, clock and lock icons, and a short
// blink when something happened to it.
#pragma once

#include "model/LeaveSubject.h"
#include "pal/event_device.h"

#include <juce_gui_basics/juce_gui_basics.h>

class DeviceListComponent;

/** Lives from one refresh of its row to the next, listening to its device meanwhile.

    The device_listener calls run on the model's notification thread with base_lock held (mount
    also from add_listener on the message thread): they store the device's values, log the event
    at once and queue its tooltip line and blink, all under rowLock, then trigger the
    asynchronous update. The tooltip, the timer and painting run on the message thread only.

    Lock order: base_lock, then rowLock. */
class DeviceRowComponent : public juce::Component,
                           public juce::SettableTooltipClient,
                           public device_listener,
                           public juce::ActionBroadcaster,
                           public juce::AsyncUpdater,
                           public juce::Timer
{
public:
    static constexpr int blinkTicks = 40;
    static constexpr int blinkPeriodMs = 200;

    DeviceRowComponent(DeviceListComponent& owner, int row);
    ~DeviceRowComponent() override;

    /** Message thread. Resets the tooltip to its base text. */
    void setSelected(bool selected);

    /** Logs nickname + " : " + text and queues the tooltip line (and the blink). Any thread. */
    void logEvent(const juce::String& text, bool blink);

    int getRow() const noexcept { return row; }
    juce::uint64 getGuid() const;
    juce::String getNickname() const;
    bool isLocked() const;
    int getState() const;
    int getBlink() const;

    // ^juce::AsyncUpdater
    void handleAsyncUpdate() override;
    // ^juce::Timer
    void timerCallback() override;

    // ^device_listener
    void mount(const pelm::vorl::reference<event_device>& device) override;
    void unmount() override;
    void nickname_changed() override;
    void clock_status_changed() override;
    void rx_changed() override;
    void tx_changed() override;
    void clock_ext_status_changed() override;
    void state_changed() override;
    void notification(uint32_t) override {}

    // ^juce::Component
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;

    /** The log text of a device state. */
    static juce::String stateText(int state);

private:
    pelm::vorl::reference<event_device> followed() const;
    void readNickname(event_device& device);
    void readLocked(event_device& device);
    void readState(event_device& device);
    juce::String baseTooltip() const;

    DeviceListComponent& owner;
    const int row;
    bool selected = false; // message thread

    // Under rowLock: written by the listener calls, read on the message thread.
    juce::CriticalSection rowLock;
    juce::String nickname;
    juce::uint64 guid = 0;
    bool locked = false;
    int state = 7;
    juce::StringArray pendingLines;
    bool pendingBlink = false;

    int blink = 0; // message thread

    std::unique_ptr<juce::Drawable> devicePicture;
    std::unique_ptr<juce::Drawable> lockedIcon;
    std::unique_ptr<juce::Drawable> unlockedIcon;
    std::unique_ptr<juce::Drawable> clockIcon;
    std::unique_ptr<juce::Drawable> warningIcon;
    std::unique_ptr<juce::Drawable> infoIcon;

    JUCE_DECLARE_NON_COPYABLE(DeviceRowComponent)
};
