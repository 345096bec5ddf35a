// The bus settings page's badge: whether the system clock is locked to the clock master.
#pragma once

#include "model/LeaveSubject.h"
#include "pal/event_bus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

/** Follows the bus's clock master device as its listener and shows "System clock is Locked"
    while the master's lock bit is set, else a boxed warning with "Unlocked".

    followMaster and the listener calls run on the model's notification thread with base_lock
    held, or on the message thread; they only store the lock bit and post "repaint" to the badge
    itself, so the tooltip and all painting happen on the message thread. */
class LockStatusComponent : public juce::Component,
                            public juce::SettableTooltipClient,
                            public device_listener,
                            public juce::ActionBroadcaster,
                            public juce::ActionListener
{
public:
    LockStatusComponent();
    ~LockStatusComponent() override;

    /** Leaves the followed device and follows the one whose GUID is the bus's master, if any. */
    void followMaster(event_bus& bus);

    bool isLocked() const noexcept { return locked.load(); }
    bool isFollowing() const noexcept { return following.load(); }

    // ^device_listener
    void mount(const pelm::vorl::reference<event_device>& device) override;
    void unmount() override;
    void clock_status_changed() override;

    // ^juce::ActionListener
    void actionListenerCallback(const juce::String& message) override;

    // ^juce::Component
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override {}

private:
    std::atomic<bool> locked{false};
    std::atomic<bool> following{false};
    std::unique_ptr<juce::Drawable> warningIcon;
    std::unique_ptr<juce::Drawable> padlockIcon;

    JUCE_DECLARE_NON_COPYABLE(LockStatusComponent)
};
