// The ramp's round trip in virtual time: the devices of a DriverStreamingWorld in audio
// loopback, the driver's audio engine, and the HAL stand-in running a SimRampClient on it, the
// recording checked as it comes in. Frames are excluded from the check while the driver's
// interface is not ready and for 100 ms after, and a device's channels are left out while it
// has not locked its clock and for 100 ms after.
//
// One world at a time (the driver's globals); calls from the test's thread while the machine
// stands still.
#pragma once

#include "tests/kext/streams/DriverStreamingWorld.h"
#include "platform/audio/HalStandIn.h"
#include "sim/audio/SimRampClient.h"

#include <memory>
#include <string>

namespace olbin::sim::test {

// The default configuration's devices, in file order.
std::vector<SimDeviceDescription> default_devices();
// Streaming options with the audio loopback on.
SimStreamOptions loopback_options(uint32_t delay_frames = 0, double ppm_offset = 0.0);

// The offset a segment must show: the ramp's frame 0 goes out N + input offset + output offset
// frames after the sync's first recorded frame, and comes back the devices' transfer delay (to
// the nearest whole frame: a frame plays at the device frame nearest its stamp) and the
// loopback's delay later.
int64_t geometry_offset(uint64_t sync_frame, const HalLayout& layout, uint32_t delay);

class RoundTripWorld {
public:
    explicit RoundTripWorld(std::string wav_path = {});
    ~RoundTripWorld();
    RoundTripWorld(const RoundTripWorld&) = delete;
    RoundTripWorld& operator=(const RoundTripWorld&) = delete;

    DriverStreamingWorld& world() { return world_; }
    OlbinFirewire& manager() { return world_.manager(); }
    SimRampClient& client() { return client_; }
    HalStandIn& hal() { return *hal_; }

    // Plugs the devices, waits for the interface to be ready and starts the HAL on the
    // driver's engine; false when the interface never became ready or the HAL never
    // synchronised.
    bool start(const std::vector<SimDeviceDescription>& devices,
               const std::vector<SimStreamOptions>& options);
    void run_for(kernel::Nanos duration) { world_.run_for(duration); }
    // The comparison so far (the client's, which exists once the HAL synchronised).
    const SimRampResult& result() const;

private:
    DriverStreamingWorld world_;
    SimRampClient client_;
    std::unique_ptr<HalStandIn> hal_;
};

} // namespace olbin::sim::test
