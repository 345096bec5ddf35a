/*
 * Passes each change of the bus on to its registered listeners. The hooks go through the private
 * `fan_out` to the shared helper, which works on `m_listeners`. Registration is kept on both
 * sides, in `m_listeners` and in the listener's `m_listed_in`, and the two have to change
 * together. Adding a listener mounts it and removing it unmounts it, apart from the mounting of
 * the bus itself.
 */
#include "pal/event_bus.h"

#include "pal/qlm_trace.h"

#include <algorithm>

using pelm::vorl::base_guard;
using pelm::vorl::root_reference;

// Takes this bus out of every listener's `m_listed_in`, so no listener keeps a pointer to a
// destroyed bus. Listeners get no `unmount` call here.
event_bus::~event_bus() {
    base_guard guard(this);
    for (bus_listener* listener : m_listeners)
        std::erase(listener->m_listed_in, this);
}

template <class Call>
void event_bus::fan_out(Call call) {
    // The qualified name is needed because the member `fan_out` hides the free function.
    pelm::vorl::fan_out(m_listeners, call);
}

void event_bus::status_changed() {
    fan_out([](bus_listener& l) { l.status_changed(); });
}
void event_bus::clock_blocked_changed() {
    fan_out([](bus_listener& l) { l.clock_blocked_changed(); });
}
void event_bus::sync_blocked_changed() {
    fan_out([](bus_listener& l) { l.sync_blocked_changed(); });
}
void event_bus::master_blocked_changed() {
    fan_out([](bus_listener& l) { l.master_blocked_changed(); });
}
void event_bus::op_mode_blocked_changed() {
    fan_out([](bus_listener& l) { l.op_mode_blocked_changed(); });
}
void event_bus::other_blocked_changed() {
    fan_out([](bus_listener& l) { l.other_blocked_changed(); });
}
void event_bus::nickname_blocked_changed() {
    fan_out([](bus_listener& l) { l.nickname_blocked_changed(); });
}
void event_bus::clock_changed() {
    fan_out([](bus_listener& l) { l.clock_changed(); });
}
void event_bus::clock_caps_changed() {
    fan_out([](bus_listener& l) { l.clock_caps_changed(); });
}
void event_bus::sync_changed() {
    fan_out([](bus_listener& l) { l.sync_changed(); });
}
void event_bus::sync_names_changed() {
    fan_out([](bus_listener& l) { l.sync_names_changed(); });
}
void event_bus::sync_caps_changed() {
    fan_out([](bus_listener& l) { l.sync_caps_changed(); });
}
void event_bus::master_changed() {
    fan_out([](bus_listener& l) { l.master_changed(); });
}
void event_bus::op_mode_changed() {
    fan_out([](bus_listener& l) { l.op_mode_changed(); });
}
void event_bus::devices_changed() {
    fan_out([](bus_listener& l) { l.devices_changed(); });
}

void event_bus::update_devices() {
    // Runs first, so listeners are told only after the devices have done their change detection.
    bus<event_device>::update_devices();
    fan_out([](bus_listener& l) { l.devices_updated(); });
}

void event_bus::mount() {
    pelm::vorl::trace_std(0x10100, 0x7D6148, pelm::vorl::trace_address(this));
    {
        // The guard covers just the flag and is released before the listeners are called.
        base_guard guard(this);
        m_mounted = true;
    }
    fan_out([this](bus_listener& l) { l.mount(root_reference(this)); });
}

void event_bus::unmount() {
    pelm::vorl::trace_std(0x10100, 0x7D614E, pelm::vorl::trace_address(this));
    base_guard guard(this);
    // The flag is cleared before the loop, so a repeated call skips the devices. The listeners are
    // unmounted each time, whatever the flag says.
    if (m_mounted) {
        m_mounted = false;
        // The size is read again on every pass, so the index stays in range if the list changes
        // during a device's unmount.
        for (size_t i = 0; i < m_devices.size(); ++i)
            m_devices[i]->unmount();
    }
    fan_out([](bus_listener& l) { l.unmount(); });
}

event_device* event_bus::create_device() { return new event_device(); }

// The listener is in both lists before its `mount` runs, and it is mounted whether or not the bus
// is. Duplicates are not filtered out.
void event_bus::add_listener(bus_listener* listener) {
    base_guard guard(this);
    m_listeners.push_back(listener);
    listener->m_listed_in.push_back(this);
    listener->mount(root_reference(this));
}

void event_bus::remove_listener(bus_listener* listener) {
    base_guard guard(this);
    // Called before the search, so a listener that was never added is unmounted too.
    listener->unmount();
    const auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end())
        return;
    // Removes one entry; a listener added twice stays listed once and needs a second removal.
    m_listeners.erase(it);
    const auto listed = std::find(listener->m_listed_in.begin(), listener->m_listed_in.end(), this);
    if (listed != listener->m_listed_in.end())
        listener->m_listed_in.erase(listed);
}
