// One simulated computer for the stream tests: a SimComputer in virtual time with one FireWire
// controller and its isochronous side, the driver loaded from its bundle's property list
// (classes linked into the test program), and simulated VORL devices whose streams the test
// plays itself: a transmitter per device transmitter entry (FakeTransmitter) and a
// recorder per receiver entry, on the channels the driver wrote into the device.
//
// The driver's process-wide globals are shared by every world of the test program, so only one
// world may exist at a time. All calls come from the test's thread while the machine does not
// run.
#pragma once

#include "kext/testing/DriverTestAccess.h"
#include "platform/firewire/FireWireBus.h"
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/kernel/Machine.h"
#include "sim/computer/SimComputer.h"
#include "sim/device/SimDeviceDescription.h"
#include "tests/kext/driver/SimNode.h"
#include "tests/kext/streams/EngineFixture.h"
#include "tests/kext/streams/FakeTransmitter.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace olbin::driver_streams_test {

using namespace std::chrono_literals;

// An entry of `audio` channels (the same at every rate) and `midi` ports.
sim::SimStreamEntry Entry(uint32_t audio, uint32_t midi = 0);
// A well-formed device of product `product` with the given entries.
sim::SimDeviceDescription Device(uint32_t serial, std::vector<sim::SimStreamEntry> transmitters,
                                 std::vector<sim::SimStreamEntry> receivers);

// The streams of one device as the test plays them.
struct DeviceStreams {
    std::vector<std::unique_ptr<FakeTransmitter>> transmitters;
    std::vector<std::unique_ptr<WireRecorder>> receivers;
    std::vector<uint32_t> tx_channels;
    std::vector<uint32_t> rx_channels;
};

class StreamWorld {
public:
    StreamWorld();
    ~StreamWorld();
    StreamWorld(const StreamWorld&) = delete;
    StreamWorld& operator=(const StreamWorld&) = delete;

    kernel::Machine& machine() { return computer_->machine(); }
    firewire::FireWireBus& bus() { return computer_->bus(0); }
    firewire::FireWireIsochBus& isoch() { return computer_->isoch_bus(0); }
    OlbinFirewire& manager() const { return *driver::testing::ActiveManager(); }

    // Adds and plugs a device; the world's computer owns it.
    driver_test::SimNode& add_device(sim::SimDeviceDescription description);
    driver_test::SimNode& node(size_t index) { return computer_->node(devices_[index]); }

    void run_for(kernel::Nanos duration) { computer_->run_for(duration); }
    bool run_until(const std::function<bool()>& predicate, kernel::Nanos limit = 10s) {
        return computer_->run_until(predicate, limit);
    }
    // Runs `body` on the manager's work loop (gated) from a simulated thread.
    bool on_work_loop(std::function<void(OlbinFirewire&)> body);
    // Until the watchdog has nothing pending and the interface is ready.
    bool settle(kernel::Nanos limit = 10s);

    // Streams as a restart leaves them: stops what runs, allocates and starts at the current
    // settings (work loop).
    void start_streaming();
    void stop_streaming(bool disableDevices);

    // Plays the devices' ends of the channels the driver wrote: a transmitter per device
    // transmitter whose entry has a channel, a recorder per receiver. Call after
    // start_streaming; disconnect before the streams stop.
    void connect_devices();
    void disconnect_devices();
    DeviceStreams& streams(size_t device) { return device_streams_[device]; }

    // Register writes the host made to `node` since the log was last cleared.
    std::vector<firewire::FireWireTransferRecord> writes_to(size_t device);
    size_t log_count(const std::string& text);

private:
    std::unique_ptr<sim::SimComputer> computer_;
    std::vector<sim::SimDeviceId> devices_;
    std::vector<DeviceStreams> device_streams_;
};

} // namespace olbin::driver_streams_test
