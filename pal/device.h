// One audio interface on the FireWire bus as the device model sees it: the driver's report of
// it (DEVICE_INFO, DEVICE_CLOCK) in two caches, the current and the last reported, and the
// change detection that turns their differences into hook calls. The bus creates, opens,
// fetches, updates, mounts and unmounts its devices (bus.h).
//
// This is the part of the device the bus and the listeners rely on; the direct register access
// over FireWire (register sections, channel lists, nickname register, flash loader) belongs to
// the device object's own work and extends open, fetch_rx and fetch_tx.
//
// Locks: open and fetch take base_lock; update runs under the caller's (the bus's) base_lock.
#pragma once

#include "pal/exceptions.h"
#include "pal/lifetime.h"
#include "shared/ioctl_records.h"

#include <cstdint>
#include <string>

namespace pelm::vorl {

class bus_impl;

inline constexpr uint32_t kPELM_VORL_RX = 4;
inline constexpr uint32_t kPELM_VORL_TX = 2;
inline constexpr uint32_t kPELM_VORL_MAX_CHANNELS_PER_STREAM = 64;
inline constexpr uint32_t kPELM_VORL_DEVICES = 5;

class device : public base {
public:
    struct cache {
        DEVICE_INFO info;
        ioctl::DEVICE_CLOCK clock;
    };

    device();
    virtual ~device();

    // Binds the device to its bus and the driver's first report of it.
    virtual void open(bus_impl* bus, const DEVICE_INFO* info);
    // Takes in the driver's current DEVICE_INFO and the device's pending notification bits and
    // re-reads what they ask for. Throws xptn_internal for another GUID or a slot index of 5 or
    // more (with clock bits).
    virtual void fetch(const DEVICE_INFO& info, uint32_t bits);
    // Calls the change hooks for what changed since the last update; true when any was called.
    virtual bool update();
    virtual void mount();
    virtual void unmount();
    // A root reference to the bus.
    virtual reference<bus_impl> bus();
    virtual void fetch_rx();
    virtual void fetch_tx();
    virtual void clock_rate_changed();
    virtual void clock_ext_status_changed();
    virtual void clock_status_changed();
    virtual void clock_stream_valid_changed();
    virtual void nickname_changed();
    virtual void idx_changed();
    virtual void state_changed();
    virtual void rx_changed();
    virtual void tx_changed();
    virtual void notification(uint32_t bits);
    virtual void progress(uint32_t value, uint32_t op);

    uint64_t guid() const { return m_cache[0].info.guid64; }
    // The current nickname read within its 64 bytes; "" while no information has arrived (a
    // first quadlet of all ones).
    std::string nickname_text() const;

    cache m_cache[2];

protected:
    reference<bus_impl> m_bus;
    uint32_t m_notification = 0xFFFFFFFF;
};

// A nickname field as text: up to its first NUL, never past its 64 bytes; "" when its first
// quadlet is all ones.
std::string nickname_text(const char (&nickname)[kNicknameBytes]);

} // namespace pelm::vorl
