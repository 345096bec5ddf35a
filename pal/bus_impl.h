// One running instance of the driver as the device model sees it: the control connection to
// its user client (open, version check, notification registration, requests), the bus's ready
// flag, and the driver state in two caches with the change detection that turns their
// differences into hook calls. bus<T> (bus.h) adds the list of device objects.
//
// Notifications: the driver calls the five static callbacks below through the system's
// notification port, so they run on the model's notification thread. Each bus registers under a
// refcon made of its entry in s_notification_slots (bits 0..15) and that entry's serial (bits
// 16..31), never its address: a callback that arrives after the bus re-opened or closed finds
// another serial or a free entry and does nothing.
//
// Locks: the callbacks, open, close, destruction, fetch, the device-list work and update run
// under base_lock. The getters, the setters, ioctl and notifications take no lock of their own
// (the driver serialises requests). m_ready is guarded by m_ready_mutex alone; ready_set may run
// under base_lock (lock order: base_lock, then m_ready_mutex).
#pragma once

#include "pal/exceptions.h"
#include "pal/lifetime.h"
#include "platform/user/IOKitLib.h"
#include "shared/ioctl_records.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace pelm::vorl {

class system_impl;

// Ready-wait limit after construction, milliseconds.
inline constexpr uint32_t kReadyTimeoutMs = 5000;
// Process-wide notification registrations; a bus opened while all are taken gets none.
inline constexpr uint16_t kNotificationSlots = 8;

class bus_impl : public base {
public:
    // A channel description per direction; this driver interface delivers none.
    struct channel {
        std::string name;
    };

    struct cache {
        cache();
        std::vector<channel> channels[2];
        uint32_t status;
        bool blocked[6];
        ioctl::BUS_CONFIG config;
        uint32_t op_mode;
    };

    bus_impl();

    virtual void attach(system_impl* system, io_service_t id);
    // Connects to the driver and registers the notifications; re-opens when open. Throws
    // xptn_driver, xptn_driver_version or xptn_resource.
    virtual void open();
    virtual uint32_t version() const;
    // Creates, opens and lists one device; false when one with that GUID is listed.
    virtual bool add_device(const DEVICE_INFO& info) = 0;
    // Whether `guid` is among the valid entries of the current configuration.
    virtual bool device_listed(uint64_t guid) const;
    // Waits (without base_lock) until the ready flag is set, at most m_ready_timeout ms from the
    // call; throws xptn_device_timeout.
    virtual void ready_wait();
    virtual void ready_set();
    virtual void ready_clear();
    virtual const io_service_t& id() const;
    virtual uint32_t status() const;
    virtual bool clock_blocked() const;
    virtual bool sync_blocked() const;
    virtual bool master_blocked() const;
    virtual bool op_mode_blocked() const;
    virtual bool other_blocked() const;
    virtual bool nickname_blocked() const;
    virtual const uint32_t& clock() const;
    // Setters: nothing when the value equals the current cache; otherwise one request (which
    // clears the ready flag first, and sets it again when the request fails). The cache changes
    // with the driver's next configuration notification.
    virtual void clock(uint32_t clock);
    static std::string clock_name(uint32_t clock);
    virtual uint32_t clock_caps() const;
    virtual uint32_t sync() const;
    virtual void sync(uint32_t sync);
    // The clock-source name at index 0..12, read within its 256-byte field; "" out of range.
    virtual std::string sync_name(uint32_t index) const;
    virtual uint32_t sync_caps() const;
    // One structure call on the connection. Throws xptn_driver (not open, kIOReturnNotOpen,
    // other failures) or xptn_internal_interface (kIOReturnBadArgument).
    virtual void ioctl(uint32_t selector, const void* in, uint32_t in_size, void* out,
                       uint32_t out_size);
    virtual uint32_t op_mode() const;
    virtual void op_mode(uint32_t op_mode);
    virtual uint64_t master() const;
    virtual void master(uint64_t guid);
    virtual void add_reported_latency(uint32_t input_frames, uint32_t output_frames);
    // A failure on the notification thread; empty here.
    virtual void error(const pelm::exception::base& e);
    // Compares the caches, calls the change hooks, makes the current state the reported one;
    // true when anything changed. Called under base_lock.
    virtual bool update();
    virtual void update_devices();
    virtual void devices_changed();
    virtual void fetch();
    virtual void dispatch_device_notifications() = 0;
    // Hands every listed device its entry of the current configuration, with `bits` as its
    // notification bits (none for a slot index of 5 or more). A device that fails is reported
    // through error and the others go on; false when any failed. Nothing here.
    virtual bool refresh_devices(uint32_t bits);
    virtual bool fetch_devices();
    virtual void ready_timeout(uint32_t ms);
    virtual const std::vector<channel>& channels(uint32_t direction) const;
    virtual void status_changed();
    virtual void clock_blocked_changed();
    virtual void sync_blocked_changed();
    virtual void master_blocked_changed();
    virtual void op_mode_blocked_changed();
    virtual void other_blocked_changed();
    virtual void nickname_blocked_changed();
    virtual ioctl::NOTIFICATION_QUADLETS notifications();
    virtual void clock_changed();
    virtual void clock_caps_changed();
    virtual void sync_changed();
    virtual void sync_names_changed();
    virtual void sync_caps_changed();
    virtual void master_changed();
    virtual void op_mode_changed();
    virtual ~bus_impl();

    // Withdraws the registration and closes the connection; nothing when not open. Ignores the
    // results of its calls: it also runs after the driver went away.
    void close();
    void error_counts(ioctl::BUS_ERROR& counts);
    void clear_error_counts();
    bool is_open() const { return m_hBus != IO_OBJECT_NULL; }
    // The registration entry, kNotificationSlots when none (for tests).
    uint16_t notification_slot() const { return m_slot; }
    bool ready() const;
    // True once an interface-ready notification arrived on the current connection: the driver
    // has settled since the bus was opened. Any thread.
    bool settled() const { return m_settled.load(); }

    static void bus_callback_notification_arrival_removal(void* refcon, IOReturn result,
                                                          void** args, uint32_t count);
    static void bus_callback_notification_bus_reset(void* refcon, IOReturn result, void** args,
                                                    uint32_t count);
    static void bus_callback_notification_config(void* refcon, IOReturn result, void** args,
                                                 uint32_t count);
    static void bus_callback_notification_interface_ready(void* refcon, IOReturn result,
                                                          void** args, uint32_t count);
    static void bus_callback_notification_device(void* refcon, IOReturn result, void** args,
                                                 uint32_t count);

protected:
    // The number of valid entries of the current configuration's device list (at most five).
    uint32_t listed_device_count() const;

    uint32_t m_ready_timeout = kReadyTimeoutMs;
    uint32_t m_version = 0;
    cache m_cache[2];
    reference<system_impl> m_system;
    io_connect_t m_hBus = IO_OBJECT_NULL;
    io_service_t m_id = IO_OBJECT_NULL;
    uint16_t m_slot = kNotificationSlots;
    bool m_ready = true;
    pthread_cond_t m_ready_cond;
    pthread_mutex_t m_ready_mutex;
    bool m_config_changed = false;
    bool m_devices_changed = false;
    // The last device-list refresh left a device out after a failure.
    bool m_device_retry = false;
    // Cleared by open, set by the interface-ready notification.
    std::atomic<bool> m_settled{false};

private:
    struct notification_slot_entry {
        bus_impl* bus = nullptr;
        uint16_t serial = 0;
    };
    static std::array<notification_slot_entry, kNotificationSlots> s_notification_slots;
    static uint16_t s_serial;

    // The bus a refcon names, or null when it is stale. Under base_lock.
    static bus_impl* resolve(void* refcon);
    // Runs one callback's body under base_lock, reporting failures to the bus's error hook.
    template <class Body>
    static void run_callback(void* refcon, const char* name, const void* trace, Body body);
    void interface_ready();
};

} // namespace pelm::vorl
