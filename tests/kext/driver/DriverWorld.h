// One simulated computer for the driver's tests: a SimComputer in virtual time with one FireWire
// controller and no isochronous side, the driver loaded from its bundle's property list
// (classes linked into the test program), and simulated VORL devices without streams plugged
// in and out.
//
// The driver's process-wide globals are shared by every world of the test program, so only one
// world may exist at a time; each world starts them afresh.
//
// All calls come from the test's thread while the machine is not running; the machine runs
// only inside run_for / run_until / on_thread.
#pragma once

#include "kext/OlbinFirewireUserClient.h"
#include "kext/testing/DriverTestAccess.h"
#include "platform/firewire/FireWireBus.h"
#include "platform/kernel/Machine.h"
#include "sim/computer/SimComputer.h"
#include "sim/device/SimDeviceDescription.h"
#include "tests/kext/driver/SimNode.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace olbin::driver_test {

using namespace std::chrono_literals;
using kernel::Nanos;

// A well-formed device of product `product`: one transmitter of 2 channels and one receiver of 2,
// names "in 1", "in 2", "out 1", "out 2".
sim::SimDeviceDescription Describe(uint32_t product, uint32_t serial);

// A control client that records the bus notifications the manager sends it.
class RecordingUserClient : public OlbinFirewireUserClient {
public:
    void SendEventNotification(pelm::vorl::BUS_NOTIFICATION event) override;
    std::vector<uint32_t> events;
};

class DriverWorld {
public:
    // Loads the driver with the bundle's property list, or with another one.
    explicit DriverWorld(const std::string& plist = OLBIN_DRIVER_PLIST);
    ~DriverWorld();
    DriverWorld(const DriverWorld&) = delete;
    DriverWorld& operator=(const DriverWorld&) = delete;

    sim::SimComputer& computer() { return *computer_; }
    kernel::Machine& machine() { return computer_->machine(); }
    firewire::FireWireBus& bus() { return computer_->bus(0); }
    // Adds another FireWire controller with its own bus; answers its index, which a
    // description's `controller` names.
    uint32_t add_controller() { return computer_->add_controller(); }
    // The active bus manager, or null.
    OlbinFirewire* manager() const { return driver::testing::ActiveManager(); }

    // Adds a device to the bus of its description's controller (plugged at once unless `plug` is
    // false). The world owns it.
    SimNode& add_device(sim::SimDeviceDescription description, bool plug = true);

    void run_for(Nanos duration) { computer_->run_for(duration); }
    bool run_until(const std::function<bool()>& predicate, Nanos limit = 10s) {
        return computer_->run_until(predicate, limit);
    }
    // Runs `body` on a simulated thread until it returns.
    bool on_thread(std::function<void()> body);
    // Runs `body` on the manager's work loop (gated) from a simulated thread.
    bool on_work_loop(std::function<void(OlbinFirewire&)> body);

    // Runs until the watchdog has no countdown or request left and the restart of the last
    // request it saw settled the bus (the interface is ready).
    bool settle(Nanos limit = 10s);
    // Devices in slots whose unit is present.
    uint32_t device_count() const;

    // A control client of the manager that records its bus notifications (released with the
    // world).
    RecordingUserClient* connect();

    // Kernel log lines containing `text`.
    size_t log_count(const std::string& text) const;

    // Virtual time of the machine.
    Nanos now() const { return computer_->now(); }

private:
    std::unique_ptr<sim::SimComputer> computer_;
    std::vector<RecordingUserClient*> clients_;
    std::vector<std::unique_ptr<task>> tasks_;
};

} // namespace olbin::driver_test
