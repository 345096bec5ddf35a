/*
 * Turns the model's block reads and writes into calls on one simulated device, all in the caller's
 * thread, and builds the records and descriptions that tests open devices with. An open interface
 * logs each transfer first, then lets bus time pass, then checks that the device is still on the
 * bus, and only then touches its registers. Interfaces borrow the SimFireWire that made them,
 * sharing its clock, host and log, so it must outlive them.
 */
#include "PalSimDevice.h"

#include "sim/device/SimQuadletCodec.h"

#include <algorithm>

namespace pal_test {

namespace {

using olbin::sim::SimResponse;

// Only addressLo is used below, so this supplies the upper 16 of the 48 offset bits: 0xE0000400
// becomes 0xFFFFE0000400.
constexpr uint64_t kSpaceHigh = 0xFFFFull << 32;

class SimInterface final : public pelm::vorl::fw_interface {
public:
    explicit SimInterface(SimFireWire& world) : world_(world) {}

    IOReturn Open() override {
        if (!world_.host.on_bus)
            return kIOReturnNoDevice;
        // The hold ends at its own time: held until 5000, an open at 4999 is refused and one at
        // 5000 succeeds.
        if (world_.now_us() < world_.held_elsewhere_until_us)
            return kIOReturnExclusiveAccess;
        open_ = true;
        return kIOReturnSuccess;
    }
    void Close() override { open_ = false; }
    IOReturn Read(const FWAddress& address, void* buffer, uint32_t* size, bool,
                  uint32_t) override {
        if (!open_)
            return kIOReturnNotOpen;
        // Logged before the outcome is known, so failed transfers appear too. The mask drops the
        // top three address bits: 0xE0000400 is logged as 0x400.
        world_.log.push_back({false, address.addressLo & 0x1FFFFFFF, *size});
        // Running the clock may fire a timer that changes the bus presence, hence the check comes
        // after it.
        world_.host.run_for(std::chrono::microseconds(world_.transfer_us));
        if (!world_.host.on_bus) {
            *size = 0;
            return kIOReturnNoDevice;
        }
        const olbin::sim::SimReadResult result =
            world_.device.read(kSpaceHigh | address.addressLo, *size);
        // No answer becomes a time-out and any other refusal a plain error; either way the caller
        // sees zero bytes moved.
        if (result.response != SimResponse::complete) {
            *size = 0;
            return result.response == SimResponse::none ? kIOReturnTimeout : kIOReturnError;
        }
        std::memcpy(buffer, result.data.data(), result.data.size());
        *size = uint32_t(result.data.size());
        return kIOReturnSuccess;
    }
    IOReturn Write(const FWAddress& address, const void* buffer, uint32_t* size, bool,
                   uint32_t) override {
        if (!open_)
            return kIOReturnNotOpen;
        world_.log.push_back({true, address.addressLo & 0x1FFFFFFF, *size});
        world_.host.run_for(std::chrono::microseconds(world_.transfer_us));
        if (!world_.host.on_bus) {
            *size = 0;
            return kIOReturnNoDevice;
        }
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        const SimResponse response =
            world_.device.write(kSpaceHigh | address.addressLo, {bytes, *size});
        // Notifications the device sends from inside the write leave now.
        world_.host.run_due();
        if (response != SimResponse::complete) {
            *size = 0;
            return response == SimResponse::none ? kIOReturnTimeout : kIOReturnError;
        }
        return kIOReturnSuccess;
    }

private:
    SimFireWire& world_;
    bool open_ = false;
};

} // namespace

std::unique_ptr<pelm::vorl::fw_interface> SimFireWire::device_interface(uint64_t guid) {
    if (guid != device.guid())
        PELM_THROW(pelm::vorl::xptn_internal, "::IOServiceGetMatchingService(...)");
    return std::make_unique<SimInterface>(*this);
}

DEVICE_INFO info_of(uint64_t guid, uint32_t idx) {
    DEVICE_INFO info{};
    info.guid64 = guid;
    std::strcpy(info.nickname, "Rack Model D");
    info.state = 1;
    info.idx = idx;
    return info;
}

OpenedDevice::OpenedDevice(SimDeviceDescription description) : firewire(std::move(description)) {
    bus = new TestBus;
    device = new RecordingDevice;
    const DEVICE_INFO info = info_of(firewire.device.guid());
    device->open(bus.get(), &info);
}

SimDeviceDescription model_d_description() {
    SimDeviceDescription d;
    d.guid = olbin::sim::make_guid(0x0A0B0C, 4, 0x2002);
    d.nickname = "Rack Model D";
    d.transmitters = {{{8, 4, 4}, 1, {"Analog 1", "Analog 2", "Analog 3", "Analog 4", "Analog 5",
                                      "Analog 6", "Analog 7", "Analog 8"}}};
    d.receivers = {{{8, 8, 8}, 1, {"Main L", "Main R", "Out 3", "Out 4", "Out 5", "Out 6",
                                   "Out 7", "Out 8"}},
                   {{2, 2, 2}, 0, {"Phones L", "Phones R"}}};
    d.rate_mask = 1u << 1 | 1u << 2 | 1u << 4;
    // Bits 0, 5 and 12 match the positions of "AES 1", "ADAT" and "Internal" in source_names, so
    // the order of that list matters.
    d.source_mask = 1u << 0 | 1u << 5 | 1u << 12;
    d.source_names = {"AES 1", "AES 2", "AES 3", "AES 4", "AES Any", "ADAT", "TDIF",
                      "Word Clock", "ARX 1", "ARX 2", "ARX 3", "ARX 4", "Internal"};
    return d;
}

} // namespace pal_test
