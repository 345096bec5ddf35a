// Helpers of the restart and clock tests: devices with given clock capabilities and faults,
// counting bus events and restarts, and driving the manager's requested settings directly.
#pragma once

#include "tests/kext/driver/DriverWorld.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace olbin::driver_test {

inline constexpr const char kRestartLine[] = "OlbinFirewire::RestartStreaming (";
inline constexpr const char kNotLockedLine[] = "not locked within 1000 ms";
inline constexpr const char kNotConfirmedLine[] = "did not confirm the clock within 150 ms";

inline uint32_t MaskOf(const std::vector<uint32_t>& bits) {
    uint32_t mask = 0;
    for (uint32_t bit : bits) {
        mask |= 1u << bit;
    }
    return mask;
}

// Describe(product, serial) with the given CLOCK and SYNC indexes.
inline sim::SimDeviceDescription ClockDevice(uint32_t product, uint32_t serial,
                                             const std::vector<uint32_t>& rates,
                                             const std::vector<uint32_t>& sources) {
    sim::SimDeviceDescription d = Describe(product, serial);
    d.rate_mask = MaskOf(rates);
    d.source_mask = MaskOf(sources);
    return d;
}

// Every clock_setting write of the device is answered with an error (the first `count` when
// given).
inline void FailClockWrites(sim::SimDeviceDescription& d, std::optional<uint32_t> count = {}) {
    sim::SimFaultRule rule;
    rule.action = sim::SimFaultAction::error_response;
    rule.target.kind = sim::SimFaultTarget::Kind::global_field;
    rule.target.name = "clock_setting";
    rule.access = sim::kSimAccessWrite;
    rule.response = sim::SimResponse::data_error;
    rule.count = count;
    d.faults.rules.push_back(rule);
}

inline size_t Count(const std::vector<uint32_t>& events, uint32_t event) {
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

// Plugs a device and runs until its unit holds a slot and the bus settled with it.
inline SimNode& AddAndSettle(DriverWorld& world, sim::SimDeviceDescription d) {
    const uint32_t before = world.device_count();
    SimNode& node = world.add_device(std::move(d));
    EXPECT_TRUE(world.run_until([&] { return world.device_count() == before + 1; }));
    EXPECT_TRUE(world.settle(30s));
    return node;
}

inline size_t Restarts(const DriverWorld& world) {
    return world.log_count(kRestartLine);
}

// Sets the requested clock and source as a restored setting would and requests a restart.
inline void Request(DriverWorld& world, uint32_t clock, uint32_t sync) {
    world.on_work_loop([&](OlbinFirewire& m) { driver::testing::RequestClock(m, clock, sync); });
}

} // namespace olbin::driver_test
