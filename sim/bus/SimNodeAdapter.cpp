/*
 * Bus requests go straight into the device model and come back with its response code mapped to
 * the bus's enum; the device's own writes and timers leave through the bus. handle_ holds a value
 * only while the node is plugged, and the outgoing path tests it before sending. Plugging and
 * unplugging both move plug_epoch_, which is how a delayed return after a power cycle finds out
 * whether it is still wanted.
 */
#include "sim/bus/SimNodeAdapter.h"

#include "sim/device/SimAssert.h"
#include "sim/device/SimResponse.h"

#include <utility>
#include <vector>

namespace olbin::sim {

namespace {

using firewire::FireWireResponse;

// Both enums carry the IEEE 1394 rcodes; spelled out so a new value cannot slip through as a
// wrong code.
FireWireResponse to_bus(SimResponse response) {
    switch (response) {
    case SimResponse::complete:
        return FireWireResponse::complete;
    case SimResponse::conflict_error:
        return FireWireResponse::conflict_error;
    case SimResponse::data_error:
        return FireWireResponse::data_error;
    case SimResponse::type_error:
        return FireWireResponse::type_error;
    case SimResponse::address_error:
        return FireWireResponse::address_error;
    case SimResponse::none:
        return FireWireResponse::none;
    }
    // The negated string is false, so the assertion fails for a value outside the enumerators and
    // shows the text. The return below gives such a value a definite answer if execution goes on.
    OLBIN_SIM_ASSERT(!"unknown SimResponse");
    return FireWireResponse::type_error;
}

constexpr uint64_t kAddressMask = 0xFFFF'FFFF'FFFFull;
// Unit directory of the family: specifier = the maker's vendor id, software version 1.
constexpr uint32_t kUnitSoftwareVersion = 1;

} // namespace

// The cast compiles only inside the class, because SimDeviceHost is a private base.
SimNodeAdapter::SimNodeAdapter(firewire::FireWireBus& bus, SimDeviceDescription description)
    : bus_(bus), device_(std::make_unique<SimDevice>(std::move(description),
                                                     static_cast<SimDeviceHost&>(*this))) {}

SimNodeAdapter::~SimNodeAdapter() = default;

void SimNodeAdapter::plug() {
    OLBIN_SIM_ASSERT(!handle_.has_value());
    // The epoch moves before the bus is called, while handle_ is set only after the call returns.
    // If the bus refuses the node by throwing, handle_ stays empty and the adapter still counts as
    // unplugged.
    ++plug_epoch_;
    handle_ = bus_.plug(*this);
}

void SimNodeAdapter::unplug() {
    OLBIN_SIM_ASSERT(handle_.has_value());
    ++plug_epoch_;
    bus_.unplug(*handle_);
    handle_.reset();
}

void SimNodeAdapter::power_cycle(std::optional<SimDuration> back_after,
                                 std::function<void()> powered_up) {
    // A device already off the bus has no power cycle to make: no return is scheduled and
    // powered_up is not called.
    if (!handle_.has_value()) {
        return;
    }
    unplug();
    if (!back_after) {
        return;
    }
    // The epoch is captured after unplug() has bumped it. Plugged at epoch 1, the node unplugs to
    // 2 and the callback keeps 2; if someone else plugs it meanwhile the epoch is 3 and the
    // callback gives up.
    bus_.schedule_after(*back_after, [alive = std::weak_ptr<char>(alive_), epoch = plug_epoch_,
                                      this, powered_up = std::move(powered_up)] {
        // alive is tested first because plug_epoch_ is read through this, which dangles once the
        // adapter is gone.
        if (alive.expired() || epoch != plug_epoch_) {
            return;
        }
        // Runs while the node is still off the bus, so its work is done before plug() makes the
        // device reachable.
        if (powered_up) {
            powered_up();
        }
        plug();
    });
}

firewire::FireWireConfigRom SimNodeAdapter::config_rom() const {
    const SimDeviceDescription& description = device_->description();
    firewire::FireWireConfigRom rom;
    rom.guid = description.guid;
    rom.vendor_id = description.vendor_id();
    rom.model_id = description.product_id();
    rom.vendor_name = "Olbin Engineering Ltd.";
    rom.model_name = "VORL product " + std::to_string(description.product_id());
    rom.units.push_back({description.vendor_id(), kUnitSoftwareVersion, description.product_id()});
    return rom;
}

firewire::FireWireReadResult SimNodeAdapter::read(uint64_t address, uint32_t length) {
    SimReadResult result = device_->read(address, length);
    return {to_bus(result.response), std::move(result.data)};
}

FireWireResponse SimNodeAdapter::write(uint64_t address, std::span<const uint8_t> data) {
    return to_bus(device_->write(address, data));
}

firewire::FireWireLockResult SimNodeAdapter::compare_swap64(uint64_t address, uint64_t expected,
                                                            uint64_t desired) {
    const SimLockResult result = device_->compare_swap64(address, expected, desired);
    return {to_bus(result.response), result.old_value};
}

void SimNodeAdapter::bus_reset(uint32_t generation, uint16_t node_id) {
    device_->bus_reset(generation, node_id);
}

void SimNodeAdapter::send_quadlet_write(uint64_t destination, uint32_t value) {
    // A device off the bus, or not numbered yet, reaches nobody.
    if (!handle_.has_value()) {
        return;
    }
    firewire::FireWireRequest request;
    request.kind = firewire::FireWireTransactionKind::write_quadlet;
    // The top 16 bits name the node and the low 48 the address in it: 0xFFC0'0001'0000'0010 goes
    // to node 0xFFC0, address 0x0001'0000'0010.
    request.destination = static_cast<uint16_t>(destination >> 48);
    // The device speaks in the generation it was last told about.
    request.generation = device_->generation();
    request.address = destination & kAddressMask;
    // Big-endian, as quadlets travel on the bus: 0x12345678 becomes 12 34 56 78.
    request.data = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    bus_.send_from_node(*handle_, std::move(request));
}

SimDuration SimNodeAdapter::now() const {
    return bus_.now();
}

void SimNodeAdapter::schedule(SimDuration delay, std::function<void()> callback) {
    bus_.schedule_after(delay, std::move(callback));
}

} // namespace olbin::sim
