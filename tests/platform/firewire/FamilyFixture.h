// A simulated computer with one FireWire bus and its controller, for the family tests: the
// fixture plugs fake nodes, runs code on simulated threads (commands block), and collects the
// test driver's events. Units with model id 1 get a TestUnitDriver by matching.
#pragma once

#include "FakeNode.h"
#include "TestUnitDriver.h"
#include "platform/firewire/FireWireBus.h"
#include "platform/firewire/IOFireWireController.h"
#include "platform/firewire/IOFireWireDevice.h"
#include "platform/firewire/IOFireWireUnit.h"
#include "platform/kernel/Machine.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace olbin::firewire::test {

// GUIDs whose product id (bits 22-31) is 1, 2 and 3.
inline constexpr uint64_t kGuidA = 0x0A0B0C0000400001;
inline constexpr uint64_t kGuidB = 0x0A0B0C0000800002;
inline constexpr uint64_t kGuidC = 0x0A0B0C0000C00003;

class FamilyFixture : public ::testing::Test {
protected:
    FamilyFixture();
    // Shuts the machine down (terminating the controllers) before the buses go.
    ~FamilyFixture() override;

    // Makes the controller of `bus` on a simulated thread and lets the first reset settle.
    IOFireWireController* start_controller(FireWireBus& bus);
    // Lets resets, scans and matching settle.
    void settle() { machine.run_for(std::chrono::milliseconds(20)); }
    // Runs `body` on a simulated thread until it returns.
    void on_thread(std::function<void()> body);

    // The first unit of the device with `guid` on `controller`, or null.
    IOFireWireUnit* unit_of(IOFireWireController* controller, uint64_t guid);

    std::vector<std::string> event_names() const;

    kernel::Machine machine;
    std::unique_ptr<FireWireBus> bus;
    IOFireWireController* controller = nullptr;
    std::vector<DriverEvent> events;
};

} // namespace olbin::firewire::test
