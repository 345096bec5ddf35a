/*
 * Ties per-device streams, a packet monitor and an optional capture to one isochronous bus. The
 * monitor is a tap from construction to destruction, the capture only between start and stop.
 */
#include "sim/bus/SimBusStreaming.h"

#include "sim/device/SimAssert.h"

#include <algorithm>

namespace olbin::sim {

SimBusStreaming::SimBusStreaming(firewire::FireWireIsochBus& isoch) : isoch_(isoch) {
    isoch_.add_tap(monitor_);
}

SimBusStreaming::~SimBusStreaming() {
    // The streams go first, while the monitor and capture are still attached; both taps then leave
    // the bus before the members they refer to are destroyed.
    devices_.clear();
    stop_capture();
    isoch_.remove_tap(monitor_);
}

SimDeviceStreams& SimBusStreaming::add_device(SimDevice& device, SimStreamOptions options) {
    OLBIN_SIM_ASSERT(find(device) == nullptr);
    devices_.push_back(std::make_unique<SimDeviceStreams>(device, isoch_, std::move(options)));
    return *devices_.back();
}

void SimBusStreaming::remove_device(const SimDevice& device) {
    const auto it = std::find_if(devices_.begin(), devices_.end(), [&device](const auto& streams) {
        return &streams->device() == &device;
    });
    OLBIN_SIM_ASSERT(it != devices_.end());
    devices_.erase(it);
}

SimDeviceStreams* SimBusStreaming::find(const SimDevice& device) const {
    for (const auto& streams : devices_) {
        if (&streams->device() == &device) {
            return streams.get();
        }
    }
    return nullptr;
}

void SimBusStreaming::start_capture(const std::string& path) {
    // Stopping keeps the capture object, so this also rejects a restart after stop_capture().
    OLBIN_SIM_ASSERT(!capture_);
    // Created before it becomes a tap: if this throws, nothing has been added to the bus.
    capture_ = std::make_unique<SimIsochCapture>(path);
    isoch_.add_tap(*capture_);
    capturing_ = true;
}

void SimBusStreaming::stop_capture() {
    if (!capturing_) {
        return;
    }
    capturing_ = false;
    isoch_.remove_tap(*capture_);
    capture_->flush();
}

} // namespace olbin::sim
