/*
 * Passes each change of one device on to its registered listeners, through the private `fan_out`
 * and the shared helper behind it. As on the bus, `m_listeners` and each listener's `m_listed_in`
 * mirror each other and have to be changed together under the guard.
 */
#include "pal/event_device.h"

#include <algorithm>

using pelm::vorl::base_guard;
using pelm::vorl::reference;
using pelm::vorl::root_reference;

// Removes all of this device's entries from each listener's `m_listed_in`, which would otherwise
// point to a destroyed device. A listener listed twice is harmless, as the second pass finds
// nothing to erase.
event_device::~event_device() {
    base_guard guard(this);
    for (device_listener* listener : m_listeners)
        std::erase(listener->m_listed_in, this);
}

template <class Call>
void event_device::fan_out(Call call) {
    pelm::vorl::fan_out(m_listeners, call);
}

// Takes no guard itself, so the caller has to hold it while the list is walked.
void event_device::mount() {
    fan_out([this](device_listener& l) { l.mount(root_reference(this)); });
}

void event_device::unmount() {
    fan_out([](device_listener& l) { l.unmount(); });
}

void event_device::clock_rate_changed() {
    fan_out([](device_listener& l) { l.clock_rate_changed(); });
}
void event_device::clock_ext_status_changed() {
    fan_out([](device_listener& l) { l.clock_ext_status_changed(); });
}
void event_device::clock_status_changed() {
    fan_out([](device_listener& l) { l.clock_status_changed(); });
}
void event_device::clock_stream_valid_changed() {
    fan_out([](device_listener& l) { l.clock_stream_valid_changed(); });
}
void event_device::nickname_changed() {
    fan_out([](device_listener& l) { l.nickname_changed(); });
}
void event_device::idx_changed() {
    fan_out([](device_listener& l) { l.idx_changed(); });
}
void event_device::state_changed() {
    fan_out([](device_listener& l) { l.state_changed(); });
}
void event_device::rx_changed() {
    fan_out([](device_listener& l) { l.rx_changed(); });
}
void event_device::tx_changed() {
    fan_out([](device_listener& l) { l.tx_changed(); });
}
void event_device::notification(uint32_t bits) {
    fan_out([bits](device_listener& l) { l.notification(bits); });
}

void event_device::eap_changed() {
    fan_out([](device_listener& l) { l.eap_changed(); });
}

void event_device::progress(uint32_t value, uint32_t op) {
    // The firmware thread calls this without the lock; the list may change meanwhile.
    base_guard guard(this);
    // The guard stays held while the listeners run, so a slow one delays the calling thread.
    fan_out([value, op](device_listener& l) { l.progress(value, op); });
}

// `mount` comes last, so a listener that removes itself from within that call is found in both
// lists.
void event_device::add_listener(device_listener* listener) {
    base_guard guard(this);
    m_listeners.push_back(listener);
    listener->m_listed_in.push_back(this);
    listener->mount(root_reference(this));
}

void event_device::remove_listener(device_listener* listener) {
    base_guard guard(this);
    // The listener is still listed while it unmounts, and it gets this call even if it was never
    // added.
    listener->unmount();
    const auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end())
        return;
    // Only the first entry goes, together with one entry on the listener's side, so the two lists
    // keep equal counts.
    m_listeners.erase(it);
    const auto listed = std::find(listener->m_listed_in.begin(), listener->m_listed_in.end(), this);
    if (listed != listener->m_listed_in.end())
        listener->m_listed_in.erase(listed);
}
