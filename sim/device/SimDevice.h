// The register side of one simulated VORL device: the firmware model that answers the host's
// asynchronous requests on the register space at 0xFFFF_E000_0000, keeps its owner, accepts
// clock settings, reports lock and writes notifications to its owner's address.
//
// Inbound, the bus glue calls read / write / compare_swap64 with the 48-bit address of the
// request and bus_reset when the bus renumbers. Outbound, the device uses only its
// SimDeviceHost: quadlet writes for notifications (always sent from a scheduled callback, never
// from inside an inbound call), the simulated time and timers.
//
// Threads: none of its own. Every call, and every callback it schedules, runs in the context
// that drives the simulated bus (the FireWire context of the simulated computer), one at a time.
#pragma once

#include "sim/device/SimDeviceClock.h"
#include "sim/device/SimDeviceDescription.h"
#include "sim/device/SimDeviceHost.h"
#include "sim/device/SimEapArea.h"
#include "sim/device/SimFaultInjector.h"
#include "sim/device/SimFlashLoader.h"
#include "sim/device/SimRegisterMap.h"
#include "sim/device/SimResponse.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace olbin::sim {

class SimDevice {
public:
    // Validates the description (SimDescriptionError) and powers the device up: no owner (or
    // the description's `keep_owner`), generation 0, node id 0xFFFF until the first bus reset,
    // streaming off, the clock on its initial setting and locked when it can be.
    SimDevice(SimDeviceDescription description, SimDeviceHost& host);
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // --- Inbound requests. `address` is the 48-bit destination offset (0xFFFF_E000_0000 and up).
    // Requests must be quadlet-aligned, 4 to 512 bytes long (type_error otherwise); addresses
    // outside the sections answer address_error.

    // Block or quadlet read; the data comes back as big-endian bytes.
    SimReadResult read(uint64_t address, uint32_t length);
    // Block or quadlet write of big-endian bytes. Every quadlet must be writable (type_error for
    // read-only registers and owner_address, which takes compare-and-swap only); nothing is
    // written unless the whole request is accepted. A clock_setting the device does not support
    // completes but keeps the old setting. stream_enable takes 0 or 1 (data_error otherwise).
    SimResponse write(uint64_t address, std::span<const uint8_t> bytes);
    // 64-bit compare-and-swap, defined on owner_address only (type_error elsewhere). The swap
    // happens when the owner equals `expected`; the old value is answered either way.
    SimLockResult compare_swap64(uint64_t address, uint64_t expected, uint64_t new_value);

    // The bus was reset: the device now has `node_id` in bus `generation`. The owner returns to
    // "no owner", or to `keep_owner` when the description has one.
    void bus_reset(uint32_t generation, uint16_t node_id);

    // --- Hooks for the simulated computer and for tests.

    // Whether the host's isochronous stream that a device on source 8 follows exists.
    void host_stream_present(bool present);
    // Sends `value` to the owner's notification address from a scheduled callback (test hook
    // for user bits and for section-change notifications). Nothing is sent without an owner.
    void notify(uint32_t value);
    // Replaces the fault record (SimDescriptionError for a target this device does not have).
    void set_faults(const SimDeviceFaults& faults);
    // Called after every change the device's isochronous streams follow: an applied write
    // (channel numbers, stream_enable, clock_setting), a lock change, a bus reset. It runs in
    // the device's context once the change is complete, and may read the device and call
    // host_stream_present(), nothing else. An empty function removes it.
    void set_stream_observer(std::function<void()> observer);

    // --- Observers.
    const SimDeviceDescription& description() const { return description_; }
    const SimRegisterMap& registers() const { return map_; }
    const SimFlashLoader& flash_loader() const { return loader_; }
    uint64_t guid() const { return description_.guid; }
    uint32_t generation() const { return generation_; }
    uint16_t node_id() const { return node_id_; }
    uint64_t owner_address() const { return map_.owner_address(); }
    std::string nickname() const { return map_.nickname(); }
    uint32_t clock_setting() const { return clock_.setting(); }
    bool locked() const { return clock_.locked(); }
    bool stream_enabled() const;
    // Channel the host assigned to transmitter / receiver `entry` (all ones when released).
    uint32_t tx_channel(uint32_t entry) const;
    uint32_t rx_channel(uint32_t entry) const;
    // The EAP area of a device with the "eap" flag, else null.
    const SimEapArea* eap_area() const { return eap_.get(); }
    SimEapArea* eap_area() { return eap_.get(); }
    // Requests to byte 0x200000 of the space and up, whether the device has an area or not.
    uint32_t eap_requests() const { return eap_requests_; }

private:
    SimResponse check_shape(uint64_t address, uint32_t length) const;
    SimResponse check_writable(uint32_t first, std::span<const uint8_t> bytes) const;
    void apply_write(uint32_t first, std::span<const uint8_t> bytes);
    void write_clock_setting(uint32_t value);
    void refresh_clock_registers();
    void lock_changed();
    void post_notification(uint32_t value);
    void streams_changed();
    std::unique_ptr<SimEapArea> make_eap_area();
    void count_eap_request(uint64_t address);
    // Makes the stream entries those of `mode`; returns the section bits that changed.
    uint32_t set_rate_mode(SimRateMode mode);
    void eap_streams_replaced();
    SimFlashLoaderHooks loader_hooks();
    // Streaming off, every channel released, the registers as at power-on.
    void power_down();
    // The reset of the flash loader: off the bus, back after the reboot time running what the
    // boot image holds.
    void reboot();

    SimDeviceDescription description_;
    SimDeviceHost& host_;
    SimRegisterMap map_;
    std::unique_ptr<SimEapArea> eap_;
    uint32_t eap_requests_ = 0;
    SimFaultInjector faults_;
    SimDeviceClock clock_;
    SimFlashLoader loader_;
    uint32_t generation_ = 0;
    uint16_t node_id_ = 0xFFFF;
    std::function<void()> stream_observer_;
    // Expires with the device, so notifications still queued when it goes are dropped.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace olbin::sim
