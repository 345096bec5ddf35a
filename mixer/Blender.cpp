#include "mixer/Blender.h"

#include "pal/base_lock.h"
#include "pal/lifetime.h"

using pelm::vorl::base_guard;
using pelm::vorl::reference;

Blender::Blender(const juce::File& resources) : resourcesFolder(resources) {}

Blender::~Blender()
{
    if (const auto device = followedWithEap())
        saveSettings(guid.load());
    cancelPendingUpdate();
    // An unmount just before (the model closing ahead of the window) handed over a save that no
    // deferred pass will make now.
    saveAfterUnmount();
    {
        const juce::MessageManagerLock hold;
        removeAllChangeListeners();
    }
    document.reset();
    // Leave the device before the members its callbacks use are gone; unmount then finds no
    // device followed and queues nothing.
    guid = 0;
    if (const auto device = followed())
        device->remove_listener(this);
}

juce::File Blender::defaultResourcesFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getSiblingFile("Resources");
}

void Blender::start()
{
    active = true;
    handleAsyncUpdate();
}

void Blender::setDevice(uint64_t newGuid, event_bus& bus)
{
    if (newGuid == guid.load())
        return;
    if (const auto device = followed()) {
        if (followedWithEap())
            saveSettings(guid.load());
        state.clear();
        state.announceCleared();
        // The old device is left: its unmount finds no device followed and queues nothing.
        guid = 0;
        device->remove_listener(this);
    }
    guid = newGuid;
    if (newGuid == 0)
        return;
    if (const auto device = bus.find_device(newGuid))
        device->add_listener(this);
    else
        guid = 0;
}

void Blender::getLastEvent(MixerEvent& event) const
{
    event = state.lastEvent();
}

void Blender::actionListenerCallback(const juce::String& message)
{
    state.command(message);
}

// --- Device listener (notification thread, base_lock held)

void Blender::mount(const reference<event_device>& device)
{
    device_listener::mount(device);
    if (!device)
        return;
    guid = device->guid();
    pendingUpdates.fetch_or(kLoad);
    triggerAsyncUpdate();
}

void Blender::unmount()
{
    const uint64_t left = guid.exchange(0);
    if (left != 0) {
        unmountedSupported = m_subject && m_subject->m_supported;
        unmountedGuid = left;
        pendingUpdates.fetch_or(kSaveUnmounted | kClear);
        triggerAsyncUpdate();
    }
    device_listener::unmount();
}

void Blender::clock_rate_changed()
{
    if (guid.load() != 0) {
        pendingUpdates.fetch_or(kRateChange);
        triggerAsyncUpdate();
    }
}

void Blender::eap_changed()
{
    if (guid.load() != 0) {
        pendingUpdates.fetch_or(kLoad);
        triggerAsyncUpdate();
    }
}

// --- Deferred work (message thread)

void Blender::handleAsyncUpdate()
{
    if (!active)
        return;
    if (inDeferredWork) {
        // Re-entered from a modal loop inside the pass: the bits wait for a pass of their own.
        passAgain = true;
        return;
    }
    inDeferredWork = true;
    do {
        passAgain = false;
        runDeferredWork();
    } while (passAgain && (pendingUpdates.load() & (kLoad | kClear | kSaveUnmounted)) != 0);
    inDeferredWork = false;
}

bool Blender::isWorkPending() const
{
    return inDeferredWork || (pendingUpdates.load() & (kLoad | kClear | kSaveUnmounted)) != 0;
}

void Blender::takePending(uint32_t bits)
{
    pendingUpdates.fetch_and(~bits);
}

void Blender::runDeferredWork()
{
    const uint32_t pending = pendingUpdates.load();
    if (pending & kSaveUnmounted) {
        takePending(kSaveUnmounted);
        saveAfterUnmount();
    }
    if (pending & kClear) {
        takePending(kClear);
        state.announceCleared();
    }
    if (pending & kLoad) {
        takePending(kLoad);
        if (const auto device = followedWithEap()) {
            loadDescription(*device);
            state.announceLoaded();
        }
    }
    if (pending & kRateChange)
        takePending(kRateChange);
}

// The save that unmount hands over: the model as the left device had it, under its key; then
// the model is emptied, so that a next device whose load fails is not given this one's routes
// and coefficients (nor saved under its own key with them).
void Blender::saveAfterUnmount()
{
    const uint64_t left = unmountedGuid.exchange(0);
    if (left == 0)
        return;
    if (unmountedSupported.load() && state.descriptionLoaded())
        saveSettings(left);
    state.clear();
}

reference<event_device> Blender::followed() const
{
    base_guard hold(&pelm::vorl::s_root_base);
    return m_subject;
}

// The device's EAP fields change (once) on the notification thread, under base_lock.
reference<event_device> Blender::followedWithEap() const
{
    base_guard hold(&pelm::vorl::s_root_base);
    auto device = m_subject;
    if (device && !device->m_supported)
        return reference<event_device>();
    return device;
}

// --- Writes: each gated by the followed device's EAP capabilities

void Blender::Events::mixerEventReady(const MixerEvent&)
{
    owner.sendSynchronousChangeMessage();
}

bool Blender::Writes::canWriteMixer() const
{
    const auto device = owner.followedWithEap();
    base_guard hold(&pelm::vorl::s_root_base);
    return device && (device->m_eap_caps.mixer & 3) == 1;
}

bool Blender::Writes::canWriteRouter() const
{
    const auto device = owner.followedWithEap();
    base_guard hold(&pelm::vorl::s_root_base);
    return device && (device->m_eap_caps.router & 3) == 1;
}

bool Blender::Writes::canWriteStreams() const
{
    const auto device = owner.followedWithEap();
    base_guard hold(&pelm::vorl::s_root_base);
    return device && (device->m_eap_caps.general & 1) != 0;
}

void Blender::Writes::writeMixer(uint32_t input, uint32_t output, const uint32_t* values,
                                 uint32_t count)
{
    if (const auto device = owner.followedWithEap())
        device->writeMixer(input, output, values, count);
}

void Blender::Writes::writeRouter(const uint32_t* block, uint32_t modes)
{
    if (const auto device = owner.followedWithEap())
        device->writeRouter(block, modes);
}

void Blender::Writes::writeStreamConfig(const uint32_t* block, uint32_t modes)
{
    if (const auto device = owner.followedWithEap())
        device->writeStreamConfig(block, modes);
}
