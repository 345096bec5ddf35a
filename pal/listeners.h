// The observer interfaces through which the model tells the windows and the mixer about
// changes: device_listener on an event_device, bus_listener on an event_bus. A listener is
// mounted (m_subject holds a root reference to its object) from add_listener until the object
// unmounts it or remove_listener is called.
//
// Threads and locks: every callback except progress runs on the model's notification thread
// with base_lock held (mount from add_listener on the caller's thread, also under it); progress
// comes on the thread that runs a flash-loader operation, also under base_lock. Listeners copy
// what they need and hand the screen work to the message thread.
//
// Destroying a listener removes it from every object that lists it, mounted or not, so the
// model never calls a destroyed listener. A listener class whose own members the callbacks
// use calls remove_listener on its subject first in its own destructor.
#pragma once

#include "pal/lifetime.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class event_device;
class event_bus;

class device_listener {
public:
    device_listener() = default;
    device_listener(const device_listener&) = delete;
    device_listener& operator=(const device_listener&) = delete;

    virtual void mount(const pelm::vorl::reference<event_device>& device);
    virtual void unmount();
    virtual void nickname_changed() {}
    virtual void idx_changed() {}
    virtual void state_changed() {}
    virtual void clock_rate_changed() {}
    virtual void rx_changed() {}
    virtual void tx_changed() {}
    virtual void clock_ext_status_changed() {}
    virtual void clock_stream_valid_changed() {}
    virtual void clock_status_changed() {}
    virtual void progress(uint32_t, uint32_t) {}
    virtual void notification(uint32_t) {}
    // The device's EAP area became usable after the device was mounted.
    virtual void eap_changed() {}
    virtual ~device_listener();

    pelm::vorl::reference<event_device> m_subject;

private:
    friend class event_device;
    // The devices whose lists hold this listener, once per entry. Under base_lock.
    std::vector<event_device*> m_listed_in;
};

class bus_listener {
public:
    bus_listener() = default;
    bus_listener(const bus_listener&) = delete;
    bus_listener& operator=(const bus_listener&) = delete;

    virtual void mount(const pelm::vorl::reference<event_bus>& bus);
    virtual void unmount();
    virtual void status_changed() {}
    virtual void clock_blocked_changed() {}
    virtual void sync_blocked_changed() {}
    virtual void master_blocked_changed() {}
    virtual void op_mode_blocked_changed() {}
    virtual void other_blocked_changed() {}
    virtual void nickname_blocked_changed() {}
    virtual void clock_changed() {}
    virtual void clock_caps_changed() {}
    virtual void sync_changed() {}
    virtual void sync_names_changed() {}
    virtual void sync_caps_changed() {}
    virtual void devices_changed() {}
    virtual void devices_updated() {}
    virtual void master_changed() {}
    virtual void op_mode_changed() {}
    virtual ~bus_listener();

    pelm::vorl::reference<event_bus> m_subject;

private:
    friend class event_bus;
    std::vector<event_bus*> m_listed_in;
};

namespace pelm::vorl {

// Calls `call` on each listener of a snapshot of `listeners` that is still listed when its turn
// comes (a callback may remove or destroy another listener).
template <class Listener, class Call>
void fan_out(const std::vector<Listener*>& listeners, Call call) {
    const std::vector<Listener*> snapshot = listeners;
    for (Listener* listener : snapshot)
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            call(*listener);
}

} // namespace pelm::vorl
