// The simulated devices streaming with the real driver: a SimComputer in virtual time with one
// FireWire controller and its isochronous side, the driver's classes linked into the test and
// loaded from the bundle's property list, and simulated VORL devices whose streams
// (SimDeviceStreams, through SimBusStreaming) follow what the driver writes into them.
//
// The driver's globals are the test program's, so one world exists at a time. Calls come from
// the test's thread while the machine does not run.
#pragma once

#include "kext/testing/DriverTestAccess.h"
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/kernel/Machine.h"
#include "sim/bus/SimBusStreaming.h"
#include "sim/computer/SimComputer.h"
#include "sim/device/SimDeviceDescription.h"
#include "sim/device/SimStreamOptions.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace olbin::sim::test {

using namespace std::chrono_literals;

class DriverStreamingWorld {
public:
    DriverStreamingWorld();
    ~DriverStreamingWorld();
    DriverStreamingWorld(const DriverStreamingWorld&) = delete;
    DriverStreamingWorld& operator=(const DriverStreamingWorld&) = delete;

    SimComputer& computer() { return *computer_; }
    kernel::Machine& machine() { return computer_->machine(); }
    firewire::FireWireIsochBus& isoch() { return computer_->isoch_bus(0); }
    // The streaming side of the bus, for inspection while the machine stands still.
    SimBusStreaming& streaming();
    OlbinFirewire& manager() const { return *driver::testing::ActiveManager(); }
    uint16_t host_node_id() { return computer_->bus(0).local_node_id(); }

    // Plugs a device whose streams follow the driver from then on.
    SimDevice& add_device(SimDeviceDescription description, SimStreamOptions options = {});
    SimDevice& device(size_t index) { return computer_->node(devices_.at(index)).device(); }
    size_t device_count() const { return devices_.size(); }
    const SimDeviceStreams& streams(size_t index);

    void run_for(kernel::Nanos duration) { computer_->run_for(duration); }
    // Until the watchdog has nothing pending and the interface is ready.
    bool settle(kernel::Nanos limit = 20s);
    // Asks the driver for another rate (CLOCK index) on its work loop.
    void set_rate(uint32_t clock);
    // Resets the bus (as a device plugged elsewhere on it would).
    void bus_reset();

private:
    bool on_work_loop(std::function<void(OlbinFirewire&)> body);

    std::unique_ptr<SimComputer> computer_;
    std::vector<SimDeviceId> devices_;
};

} // namespace olbin::sim::test
