// The simulated devices streaming with the real driver: a machine in virtual time, one FireWire
// bus with its controller and its isochronous side, the driver's classes linked into the test
// and loaded from the bundle's property list, and simulated VORL devices whose streams
// (SimDeviceStreams, through SimBusStreaming) follow what the driver writes into them.
//
// The driver's globals are the test program's, so one world exists at a time. Calls come from
// the test's thread while the machine does not run.
#pragma once

#include "kext/OlbinFirewire.h"
#include "kext/loader/DriverLoader.h"
#include "platform/firewire/FireWireBus.h"
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/kernel/Machine.h"
#include "sim/bus/SimBusStreaming.h"
#include "sim/device/SimDeviceDescription.h"
#include "sim/device/SimStreamOptions.h"
#include "tests/kext/driver/SimNode.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class IOFireWireController;

namespace olbin::sim::test {

using namespace std::chrono_literals;

class DriverStreamingWorld {
public:
    DriverStreamingWorld();
    ~DriverStreamingWorld();
    DriverStreamingWorld(const DriverStreamingWorld&) = delete;
    DriverStreamingWorld& operator=(const DriverStreamingWorld&) = delete;

    kernel::Machine& machine() { return *machine_; }
    firewire::FireWireIsochBus& isoch() { return *isoch_; }
    SimBusStreaming& streaming() { return *streaming_; }
    OlbinFirewire& manager() const { return *gpOlbinFirewire; }
    uint16_t host_node_id() const { return bus_->local_node_id(); }

    // Plugs a device whose streams follow the driver from then on.
    SimDevice& add_device(SimDeviceDescription description, SimStreamOptions options = {});
    SimDevice& device(size_t index) { return nodes_.at(index)->device(); }
    size_t device_count() const { return nodes_.size(); }
    const SimDeviceStreams& streams(size_t index) {
        return *streaming_->streams_of(nodes_.at(index)->device());
    }

    void run_for(kernel::Nanos duration) { machine_->run_for(duration); }
    // Until the watchdog has nothing pending and the interface is ready.
    bool settle(kernel::Nanos limit = 20s);
    // Asks the driver for another rate (CLOCK index) on its work loop.
    void set_rate(uint32_t clock);
    // Resets the bus (as a device plugged elsewhere on it would).
    void bus_reset();

private:
    bool on_work_loop(std::function<void(OlbinFirewire&)> body);

    std::unique_ptr<kernel::Machine> machine_;
    std::unique_ptr<firewire::FireWireBus> bus_;
    std::unique_ptr<firewire::FireWireIsochBus> isoch_;
    std::vector<std::unique_ptr<driver_test::SimNode>> nodes_;
    std::unique_ptr<SimBusStreaming> streaming_;
    IOFireWireController* controller_ = nullptr;
    driver::DriverLoader loader_;
};

} // namespace olbin::sim::test
