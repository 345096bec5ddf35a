// The streaming side of one simulated FireWire bus as the simulated computer holds it: the
// SimDeviceStreams of every device plugged into the bus, the monitor that counts what the bus
// carries, and, when asked for, the pcapng capture of every packet.
//
// The computer makes one per bus, next to the bus's FireWireIsochBus: add_device when a
// device is plugged, remove_device before it goes, start_capture for --capture.
//
// Threads: the machine's contexts, or the thread that drives the machine while it stands still.
// The isochronous bus must outlive this; each device must outlive its removal.
#pragma once

#include "platform/firewire/FireWireIsochBus.h"
#include "sim/device/SimDevice.h"
#include "sim/device/SimDeviceStreams.h"
#include "sim/bus/SimIsochCapture.h"
#include "sim/bus/SimStreamMonitor.h"
#include "sim/device/SimStreamOptions.h"

#include <memory>
#include <string>
#include <vector>

namespace olbin::sim {

class SimBusStreaming {
public:
    explicit SimBusStreaming(firewire::FireWireIsochBus& isoch);
    // Takes every device's streams off the bus, then the capture (flushed) and the monitor.
    ~SimBusStreaming();
    SimBusStreaming(const SimBusStreaming&) = delete;
    SimBusStreaming& operator=(const SimBusStreaming&) = delete;

    // The device's streams follow its registers from now on. SimDescriptionError for options
    // out of range; adding a device twice is a programmer error.
    SimDeviceStreams& add_device(SimDevice& device, SimStreamOptions options = {});
    // Its streams leave the bus. A device that was not added is a programmer error.
    void remove_device(const SimDevice& device);
    // Null for a device that was not added.
    SimDeviceStreams* streams_of(const SimDevice& device) { return find(device); }
    const SimDeviceStreams* streams_of(const SimDevice& device) const { return find(device); }

    // Writes every packet the bus carries from now on into `path` (SimCaptureError when the
    // file cannot be created). A second capture is a programmer error.
    void start_capture(const std::string& path);
    // Stops writing: the capture leaves the bus and its file is flushed (and stays open until
    // this goes). Nothing happens without a capture.
    void stop_capture();
    // Null until start_capture.
    const SimIsochCapture* capture() const { return capture_.get(); }

    const SimStreamMonitor& monitor() const { return monitor_; }
    firewire::FireWireIsochBus& isoch() { return isoch_; }

private:
    SimDeviceStreams* find(const SimDevice& device) const;

    firewire::FireWireIsochBus& isoch_;
    SimStreamMonitor monitor_;
    std::unique_ptr<SimIsochCapture> capture_;
    bool capturing_ = false;
    std::vector<std::unique_ptr<SimDeviceStreams>> devices_;
};

} // namespace olbin::sim
