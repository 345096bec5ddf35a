// The sample clock of a simulated device: which clock_setting it runs at, whether it is locked,
// the rate it measures and which inputs carry a usable signal.
//
// A setting is accepted only when the device supports both its rate and its source. After an
// accepted change the clock is unlocked and locks `lock_delay` later, unless the description
// says it never locks, the lock fault is on, or it follows the host's stream (source 8) and that
// stream is not there yet. Lock changes that happen later (timers, the host stream) are
// reported through `on_lock_changed`; changes caused by a call are reported the same way,
// before the call returns. Not thread-safe: used from the device's context only.
#pragma once

#include "sim/device/SimDeviceDescription.h"
#include "sim/device/SimDeviceHost.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace olbin::sim {

class SimDeviceClock {
public:
    SimDeviceClock(const SimDeviceDescription& description, SimDeviceHost& host,
                   std::function<void()> on_lock_changed);

    // Whether a clock_setting value names a supported rate and source (nothing else set).
    bool supports(uint32_t setting) const;
    // Switches to a supported setting. The same setting again changes nothing.
    void apply(uint32_t setting);

    // The isochronous side tells whether the host's stream the device could follow exists.
    void set_host_stream_present(bool present);
    // Back to the power-on state: the initial setting, locked when it can be, no host stream.
    // Pending lock timers are dropped; nothing is reported.
    void power_on();
    // Fault: stop reporting lock from now on (a lock already held stays until the next change).
    void set_lock_never_reported(bool never);

    uint32_t setting() const { return setting_; }
    uint32_t rate_index() const;
    uint32_t source() const;
    bool locked() const { return locked_; }
    // Hz while locked, 0 while not.
    uint32_t measured_rate_hz() const;
    // GLOBAL_SECTION.input_status: the lock bit of the input the clock is locked to, if any.
    uint32_t input_status() const;

private:
    bool can_lock() const;
    void start_locking();
    void set_locked(bool locked);

    SimDeviceHost& host_;
    std::function<void()> on_lock_changed_;
    uint32_t rate_mask_;
    uint32_t source_mask_;
    std::optional<std::chrono::milliseconds> lock_delay_;
    uint32_t setting_ = 0;
    bool locked_ = false;
    bool host_stream_present_ = false;
    bool lock_never_reported_ = false;
    // Bumped by every change that makes a pending lock timer stale.
    uint64_t epoch_ = 0;
    // Expires with the clock, so timers that fire after the device is gone do nothing.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace olbin::sim
