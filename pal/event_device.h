// The control panel's device: an eap_device whose change hooks call every device_listener in
// its list, in list order (a listener added twice is called twice).
//
// Locks: add_listener, remove_listener and progress take base_lock; the other fan-outs run
// under their caller's (the bus's notification handling).
#pragma once

#include "pal/listeners.h"
#include "tools/pal_notify/eap_device.h"

#include <vector>

class event_device : public pelm::vorl::eap_device {
public:
    event_device() = default;
    ~event_device() override;

    // ^device
    void mount() override;
    void unmount() override;
    void clock_rate_changed() override;
    void clock_ext_status_changed() override;
    void clock_status_changed() override;
    void clock_stream_valid_changed() override;
    void nickname_changed() override;
    void idx_changed() override;
    void state_changed() override;
    void rx_changed() override;
    void tx_changed() override;
    void notification(uint32_t bits) override;
    void eap_changed() override;
    void progress(uint32_t value, uint32_t op) override;

    // Appends the listener and mounts it at once.
    virtual void add_listener(device_listener* listener);
    // Unmounts the listener and removes its first entry.
    virtual void remove_listener(device_listener* listener);

    std::vector<device_listener*> m_listeners;

private:
    friend class device_listener;
    // Calls `call` on each listener of a snapshot of the list that is still listed when its
    // turn comes (a callback may remove or destroy another listener).
    template <class Call>
    void fan_out(Call call);
};
