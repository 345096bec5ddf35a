// The outbound side of a simulated device: everything it needs from the world around it.
//
// The FireWire bus glue implements this when it attaches a SimDevice as a node; unit tests
// implement it with a fake that keeps its own virtual time. The device calls it only from the
// context that drives it (inbound requests, bus resets and the callbacks it scheduled), never
// from another thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace olbin::sim {

// Simulated time since the simulated computer started. The device never reads a real clock.
using SimDuration = std::chrono::nanoseconds;

class SimDeviceHost {
public:
    virtual ~SimDeviceHost() = default;

    // Send one quadlet write request from the device to `destination`: node id in bits 48-63,
    // 48-bit address in bits 0-47 (the layout of GLOBAL_SECTION.owner_address). `value` is a
    // number in host order; it travels as one big-endian quadlet. The device does not wait for
    // or look at the response.
    virtual void send_quadlet_write(uint64_t destination, uint32_t value) = 0;

    // Current simulated time.
    virtual SimDuration now() const = 0;

    // Run `callback` once, `delay` from now, in the device's context. Callbacks with equal
    // deadlines run in the order they were scheduled. A device that is destroyed first makes
    // its pending callbacks do nothing, so the host need not cancel them.
    virtual void schedule(SimDuration delay, std::function<void()> callback) = 0;

    // The device powers off: it leaves the bus now and, with `back_after`, comes back that much
    // later, `powered_up` running just before it is on the bus again; without, it stays off for
    // good. Called from a callback the device scheduled. A host without a bus (a unit test's)
    // may ignore it.
    virtual void power_cycle(std::optional<SimDuration> back_after,
                             std::function<void()> powered_up) {
        (void)back_after;
        (void)powered_up;
    }
};

} // namespace olbin::sim
