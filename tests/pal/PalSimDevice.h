// The device object's test world: one in-process simulated device behind the FireWire library
// seam, on a virtual clock that the model's sleeps move (a poll's 10 ms sleep runs the device's
// timers), and a bus that records the driver requests its devices send.
//
// Every transfer is logged (direction, offset, bytes), exclusive access can be held by another
// client until a given time, and a device that power-cycles is off the bus (opens fail) until it
// comes back. Single-threaded: the test's thread runs the model and the device.
#pragma once

#include "FakeSimDeviceHost.h"

#include "pal/bus_impl.h"
#include "pal/device.h"
#include "pal/fw_library.h"
#include "pal/utilities.h"
#include "shared/selectors.h"
#include "sim/device/SimDevice.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace pal_test {

using olbin::sim::SimDeviceDescription;
using pelm::vorl::DEVICE_INFO;
using olbin::sim::SimDuration;

struct Transfer {
    bool write;
    uint32_t offset;
    uint32_t bytes;
};

// The simulated device's host: the fake host's clock and timers, plus its bus presence.
class PowerCyclingHost : public olbin::sim::test::FakeSimDeviceHost {
public:
    void power_cycle(std::optional<SimDuration> back_after,
                     std::function<void()> powered_up) override {
        on_bus = false;
        ++departures;
        if (back_after) {
            schedule(*back_after, [this, powered_up = std::move(powered_up)] {
                if (powered_up)
                    powered_up();
                on_bus = true;
                ++returns;
            });
        }
    }
    bool on_bus = true;
    int departures = 0;
    int returns = 0;
};

class SimFireWire final : public pelm::vorl::fw_library, public pelm::vorl::clock_source {
public:
    explicit SimFireWire(SimDeviceDescription description)
        : device(std::move(description), host) {
        previous_library_ = pelm::vorl::set_fw_library(this);
        previous_clock_ = pelm::vorl::set_clock_source(this);
    }
    ~SimFireWire() override {
        pelm::vorl::set_fw_library(previous_library_);
        pelm::vorl::set_clock_source(previous_clock_);
    }

    // ^fw_library
    std::unique_ptr<pelm::vorl::fw_interface> device_interface(uint64_t guid) override;
    // ^clock_source: the device's time; sleeping runs its timers.
    uint64_t now_us() override { return uint64_t(host.now().count() / 1000); }
    void sleep_us(uint64_t us) override { host.run_for(std::chrono::microseconds(us)); }

    std::vector<Transfer> transfers_since(size_t first) const {
        return {log.begin() + std::ptrdiff_t(first), log.end()};
    }

    PowerCyclingHost host;
    olbin::sim::SimDevice device;
    std::vector<Transfer> log;
    // Another client holds the device open until this time (microseconds).
    uint64_t held_elsewhere_until_us = 0;
    // Bus time each block transfer takes (a busy-polling loop then sees time pass).
    uint64_t transfer_us = 0;

private:
    pelm::vorl::fw_library* previous_library_ = nullptr;
    pelm::vorl::clock_source* previous_clock_ = nullptr;
};

// A bus of no driver: its requests are logged and answered from set records.
class TestBus final : public pelm::vorl::bus_impl {
public:
    struct Request {
        uint32_t selector;
        std::vector<uint8_t> in;
    };
    bool add_device(const DEVICE_INFO&) override { return false; }
    void dispatch_device_notifications() override {}
    void ioctl(uint32_t selector, const void* in, uint32_t in_size, void* out,
               uint32_t out_size) override {
        const auto* bytes = static_cast<const uint8_t*>(in);
        requests.push_back({selector, std::vector<uint8_t>(bytes, bytes + in_size)});
        if (selector == pelm::vorl::ioctl::kIoctlDeviceClockGet && out_size == sizeof clock)
            std::memcpy(out, &clock, sizeof clock);
    }
    std::vector<Request> requests;
    pelm::vorl::ioctl::DEVICE_CLOCK clock = {48000, 1, 0x10003, 0, {1, 0}};
};

// A device object whose progress hook calls are kept.
class RecordingDevice : public pelm::vorl::device {
public:
    void progress(uint32_t value, uint32_t op) override { progress_calls.push_back({value, op}); }
    // Binds the device to a FireWire interface without reading its register space.
    void bind(std::unique_ptr<pelm::vorl::fw_interface> device) { m_fw_device = std::move(device); }
    std::vector<std::pair<uint32_t, uint32_t>> progress_calls;
};

DEVICE_INFO info_of(uint64_t guid, uint32_t idx = 1);

// The world with one opened device (a root reference on the test's stack).
struct OpenedDevice {
    explicit OpenedDevice(SimDeviceDescription description);
    SimFireWire firewire;
    pelm::vorl::reference<TestBus> bus;
    pelm::vorl::reference<RecordingDevice> device;
};

SimDeviceDescription model_d_description();

} // namespace pal_test
