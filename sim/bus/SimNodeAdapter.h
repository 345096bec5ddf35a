// Puts one simulated VORL device on a simulated FireWire bus. Towards the bus it is the node's
// hardware (the host's requests reach the device through it, its answers go back unchanged);
// towards the device it is the SimDeviceHost: notification writes leave as quadlet write
// requests from this node, timers run in the bus's FireWire context on the machine's clock.
//
// The configuration ROM it shows is the family's: the GUID, the GUID's vendor id, and one unit
// directory whose model id is the GUID's product id, which is what the driver's personalities
// match.
//
// Lifetime: the adapter owns its SimDevice. It must be unplugged, or its bus gone, before it is
// destroyed; the device's callbacks still queued on the bus then do nothing.
//
// Threads: as the bus (FireWireBus.h): the machine's own contexts, or the thread that drives the
// machine while it does not run.
#pragma once

#include "platform/firewire/FireWireBus.h"
#include "platform/firewire/FireWireNodeHardware.h"
#include "sim/device/SimDevice.h"
#include "sim/device/SimDeviceDescription.h"
#include "sim/device/SimDeviceHost.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace olbin::sim {

class SimNodeAdapter : public firewire::FireWireNodeHardware, private SimDeviceHost {
public:
    // Powers the device up from `description` (SimDescriptionError when it is malformed). Not
    // plugged yet.
    SimNodeAdapter(firewire::FireWireBus& bus, SimDeviceDescription description);
    SimNodeAdapter(const SimNodeAdapter&) = delete;
    SimNodeAdapter& operator=(const SimNodeAdapter&) = delete;
    ~SimNodeAdapter() override;

    // Plugs the node into its bus (which resets). Plugging twice is a programmer error.
    void plug();
    // Takes the node off the bus (which resets); nothing reaches the device from then on.
    // Unplugging a node that is not plugged is a programmer error.
    void unplug();
    bool plugged() const { return handle_.has_value(); }
    // The bus's handle of the node while plugged.
    std::optional<firewire::FireWireNodeHandle> handle() const { return handle_; }

    firewire::FireWireBus& bus() const { return bus_; }
    SimDevice& device() { return *device_; }
    const SimDevice& device() const { return *device_; }
    uint64_t guid() const { return device_->guid(); }

    // ^ FireWireNodeHardware
    firewire::FireWireConfigRom config_rom() const override;
    firewire::FireWireReadResult read(uint64_t address, uint32_t length) override;
    firewire::FireWireResponse write(uint64_t address, std::span<const uint8_t> data) override;
    firewire::FireWireLockResult compare_swap64(uint64_t address, uint64_t expected,
                                                uint64_t desired) override;
    void bus_reset(uint32_t generation, uint16_t node_id) override;

private:
    // ^ SimDeviceHost
    void send_quadlet_write(uint64_t destination, uint32_t value) override;
    SimDuration now() const override;
    void schedule(SimDuration delay, std::function<void()> callback) override;
    // Unplugs the node; plugs it again `back_after` later unless it was unplugged from outside
    // (or plugged again) meanwhile.
    void power_cycle(std::optional<SimDuration> back_after,
                     std::function<void()> powered_up) override;

    firewire::FireWireBus& bus_;
    std::optional<firewire::FireWireNodeHandle> handle_;
    // Bumped by every plug and unplug, so a pending return after a power cycle that someone
    // else already ended does nothing.
    uint64_t plug_epoch_ = 0;
    // Expires with the adapter, so a pending return does nothing once it is gone.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    // Built after the adapter's own members: the device calls its host from its constructor.
    std::unique_ptr<SimDevice> device_;
};

} // namespace olbin::sim
