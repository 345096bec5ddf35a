// The control panel's bus: a bus of event_device objects whose change hooks call every
// bus_listener in its list, in list order. update_devices runs every device's change detection
// (the device fan-out) and then calls devices_updated.
//
// Locks: add_listener, remove_listener, mount and unmount take base_lock; the other fan-outs
// run under their caller's (the notification handling).
#pragma once

#include "pal/bus.h"
#include "pal/event_device.h"
#include "pal/listeners.h"

#include <vector>

class event_bus : public pelm::vorl::bus<event_device> {
public:
    event_bus() = default;
    ~event_bus() override;

    // ^bus_impl
    void status_changed() override;
    void clock_blocked_changed() override;
    void sync_blocked_changed() override;
    void master_blocked_changed() override;
    void op_mode_blocked_changed() override;
    void other_blocked_changed() override;
    void nickname_blocked_changed() override;
    void clock_changed() override;
    void clock_caps_changed() override;
    void sync_changed() override;
    void sync_names_changed() override;
    void sync_caps_changed() override;
    void master_changed() override;
    void op_mode_changed() override;
    void devices_changed() override;
    void update_devices() override;

    // ^bus
    void mount() override;
    void unmount() override;
    event_device* create_device() override;

    virtual void add_listener(bus_listener* listener);
    virtual void remove_listener(bus_listener* listener);

    std::vector<bus_listener*> m_listeners;

private:
    friend class bus_listener;
    template <class Call>
    void fan_out(Call call);
};
