/*
 * Forwards traffic both ways between a simulated bus and a simulated device. Reads, writes, locks
 * and resets from the bus go to the device, with response codes converted on the way back; the
 * device's own quadlet writes, clock and timers go to the bus. The bus handle is the shared state:
 * 0 means unplugged, and outgoing writes are sent under it.
 */
#include "tests/driver/SimNode.h"

namespace olbin::driver_test {

namespace {

// Converts by number, so both enums must give the same value to the same response; change them
// together.
firewire::FireWireResponse ToBus(sim::SimResponse response) {
    return static_cast<firewire::FireWireResponse>(static_cast<uint8_t>(response));
}

} // namespace

// The device gets this node as its host while the node is still being built. bus_ is declared
// before device_, so it is already set by then.
SimNode::SimNode(firewire::FireWireBus& bus, sim::SimDeviceDescription description)
    : bus_(bus), device_(std::make_unique<sim::SimDevice>(std::move(description), *this)) {}

SimNode::~SimNode() {
    // Leaves the bus before the device is destroyed.
    if (handle_ != 0) {
        bus_.unplug(handle_);
    }
}

void SimNode::plug() {
    // A second plug keeps the existing handle and causes no further call to the bus.
    if (handle_ == 0) {
        handle_ = bus_.plug(*this);
    }
}

void SimNode::unplug() {
    if (handle_ != 0) {
        bus_.unplug(handle_);
        handle_ = 0;
    }
}

firewire::FireWireConfigRom SimNode::config_rom() const {
    const sim::SimDeviceDescription& d = device_->description();
    firewire::FireWireConfigRom rom;
    rom.guid = d.guid;
    rom.vendor_id = d.vendor_id();
    rom.model_id = d.product_id();
    rom.vendor_name = "Olbin Engineering Ltd.";
    rom.model_name = "VORL device";
    rom.units.push_back({d.vendor_id(), 1, d.product_id()});
    return rom;
}

firewire::FireWireReadResult SimNode::read(uint64_t address, uint32_t length) {
    sim::SimReadResult result = device_->read(address, length);
    return {ToBus(result.response), std::move(result.data)};
}

firewire::FireWireResponse SimNode::write(uint64_t address, std::span<const uint8_t> data) {
    return ToBus(device_->write(address, data));
}

firewire::FireWireLockResult SimNode::compare_swap64(uint64_t address, uint64_t expected,
                                                     uint64_t desired) {
    const sim::SimLockResult result = device_->compare_swap64(address, expected, desired);
    return {ToBus(result.response), result.old_value};
}

void SimNode::bus_reset(uint32_t generation, uint16_t node_id) {
    device_->bus_reset(generation, node_id);
}

void SimNode::send_quadlet_write(uint64_t destination, uint32_t value) {
    firewire::FireWireRequest request;
    request.kind = firewire::FireWireTransactionKind::write_quadlet;
    // The top 16 bits select the node and the low 48 the address in it: 0xFFC0'0001'0000'0000
    // gives node 0xFFC0 and address 0x1'0000'0000.
    request.destination = static_cast<uint16_t>(destination >> 48);
    request.generation = bus_.generation();
    request.address = destination & 0xFFFF'FFFF'FFFFull;
    // Most significant byte first, whatever the host's byte order: 0x11223344 is sent as 11 22 33
    // 44.
    request.data = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    bus_.send_from_node(handle_, std::move(request));
}

sim::SimDuration SimNode::now() const {
    return bus_.now();
}

void SimNode::schedule(sim::SimDuration delay, std::function<void()> callback) {
    bus_.schedule_after(delay, std::move(callback));
}

} // namespace olbin::driver_test
