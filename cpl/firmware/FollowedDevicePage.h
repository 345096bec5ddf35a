// What the three firmware pages share: the device they follow, its GUID and nickname.
#pragma once

#include "model/LeaveSubject.h"
#include "pal/event_bus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

/** Follows one device of the bus as its listener and keeps the page's copy of its GUID and
    nickname; every change triggers the page's asynchronous update.

    The device_listener calls run on the model's notification thread with base_lock held (and
    from followDevice on the message thread); they store guid and nickname under pageLock, which
    the page also uses for its own fields. The page calls leaveSubject(*this) first in its own
    destructor. Lock order: base_lock, then pageLock. */
class FollowedDevicePage : public device_listener, public juce::AsyncUpdater
{
public:
    // ^device_listener
    void mount(const pelm::vorl::reference<event_device>& device) override;
    void unmount() override;
    void nickname_changed() override;

protected:
    FollowedDevicePage() = default;
    ~FollowedDevicePage() override = default;

    /** Stores guid and listens to that device of bus (none when it is not there). Message thread. */
    void followDevice(juce::uint64 newGuid, const pelm::vorl::reference<event_bus>& bus);
    /** A root reference to the followed device (empty when none), taken under base_lock. */
    pelm::vorl::reference<event_device> followed() const;
    juce::uint64 currentGuid() const;
    /** guid and nickname, read together under pageLock. */
    std::pair<juce::uint64, juce::String> followedSnapshot() const;

    juce::CriticalSection pageLock;
    // Under pageLock: written by the listener calls, read on the message thread.
    juce::uint64 guid = 0;
    juce::String nickname;
};
