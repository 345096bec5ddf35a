/*
 * Keeps a page's copy of the followed device's id and nickname in step with the device. Listener
 * calls read the device first, then store the values under pageLock and trigger an update, which
 * JUCE runs later on the message thread, merging triggers that are still pending.
 */
#include "firmware/FollowedDevicePage.h"

pelm::vorl::reference<event_device> FollowedDevicePage::followed() const
{
    // base_lock is held until the reference is made, so a listener call cannot change the subject
    // in between.
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    return pelm::vorl::root_reference(m_subject.get());
}

juce::uint64 FollowedDevicePage::currentGuid() const
{
    const juce::ScopedLock lock(pageLock);
    return guid;
}

std::pair<juce::uint64, juce::String> FollowedDevicePage::followedSnapshot() const
{
    const juce::ScopedLock lock(pageLock);
    return {guid, nickname};
}

void FollowedDevicePage::followDevice(juce::uint64 newGuid, const pelm::vorl::reference<event_bus>& bus)
{
    {
        const juce::ScopedLock lock(pageLock);
        guid = newGuid;
    }
    // The old device is left before the new one is looked up, so the page listens to one device at
    // most.
    leaveSubject(*this);
    if (!bus.empty())
        if (auto device = bus->find_device(newGuid); !device.empty())
            device->add_listener(this);
}

void FollowedDevicePage::mount(const pelm::vorl::reference<event_device>& device)
{
    device_listener::mount(device);
    if (const auto current = followed(); !current.empty())
    {
        const auto id = current->guid();
        const auto text = juce::String::fromUTF8(current->nickname_text().c_str());
        // Taken only after the device has been read, because followed() needs base_lock first.
        const juce::ScopedLock lock(pageLock);
        guid = id;
        nickname = text;
    }
    triggerAsyncUpdate();
}

void FollowedDevicePage::unmount()
{
    device_listener::unmount();
    {
        const juce::ScopedLock lock(pageLock);
        guid = 0;
        nickname.clear();
    }
    triggerAsyncUpdate();
}

void FollowedDevicePage::nickname_changed()
{
    if (const auto current = followed(); !current.empty())
    {
        const auto text = juce::String::fromUTF8(current->nickname_text().c_str());
        const juce::ScopedLock lock(pageLock);
        nickname = text;
    }
    triggerAsyncUpdate();
}
