// A simulated VORL device plugged into a simulated FireWire bus: the device's firmware model
// (sim::SimDevice) behind the bus's node-hardware interface, and the bus behind the device's
// host interface (its notification writes, time and timers).
//
// Everything runs in the bus's FireWire context, as both sides expect.
#pragma once

#include "platform/firewire/FireWireBus.h"
#include "platform/firewire/FireWireNodeHardware.h"
#include "sim/SimDevice.h"
#include "sim/SimDeviceHost.h"

#include <memory>

namespace olbin::driver_test {

class SimNode : public firewire::FireWireNodeHardware, public sim::SimDeviceHost {
public:
    SimNode(firewire::FireWireBus& bus, sim::SimDeviceDescription description);
    ~SimNode() override;

    // Plugs the node into its bus (a bus reset follows); unplug removes it (another reset).
    void plug();
    void unplug();
    bool plugged() const { return handle_ != 0; }

    sim::SimDevice& device() { return *device_; }

    // ^FireWireNodeHardware
    firewire::FireWireConfigRom config_rom() const override;
    firewire::FireWireReadResult read(uint64_t address, uint32_t length) override;
    firewire::FireWireResponse write(uint64_t address, std::span<const uint8_t> data) override;
    firewire::FireWireLockResult compare_swap64(uint64_t address, uint64_t expected,
                                                uint64_t desired) override;
    void bus_reset(uint32_t generation, uint16_t node_id) override;

    // ^SimDeviceHost
    void send_quadlet_write(uint64_t destination, uint32_t value) override;
    sim::SimDuration now() const override;
    void schedule(sim::SimDuration delay, std::function<void()> callback) override;

private:
    firewire::FireWireBus& bus_;
    std::unique_ptr<sim::SimDevice> device_;
    firewire::FireWireNodeHandle handle_ = 0;
};

} // namespace olbin::driver_test
