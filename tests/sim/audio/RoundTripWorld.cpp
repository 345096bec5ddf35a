#include "tests/sim/audio/RoundTripWorld.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace olbin::sim::test {

std::vector<SimDeviceDescription> default_devices() {
    // The expectation only records a failure, as gtest's fatal assertions need a function
    // returning void; parsing an unreadable file then throws.
    std::ifstream file(OLBIN_SIM_CONFIG_DIR "/default.json");
    EXPECT_TRUE(file.good());
    return SimDeviceDescription::list_from_json(nlohmann::json::parse(file));
}

SimStreamOptions loopback_options(uint32_t delay_frames, double ppm_offset) {
    SimStreamOptions options;
    options.loopback.enabled = true;
    options.loopback.delay_frames = delay_frames;
    options.clock.ppm_offset = ppm_offset;
    return options;
}

int64_t geometry_offset(uint64_t sync_frame, const HalLayout& layout, uint32_t delay) {
    constexpr uint64_t kTicksPerSecond = 24576000;
    // Every default device sends its frames 9216 ticks after sampling them.
    constexpr uint64_t kTransferDelayTicks = SimStreamOptions{}.transfer_delay_ticks;
    // Adding half a divisor before dividing rounds to the nearest frame in integers: 9216 ticks
    // are 18 frames at 48000 Hz, and 16.54, so 17, at 44100 Hz.
    const uint64_t transfer =
        (2 * kTransferDelayTicks * layout.sample_rate + kTicksPerSecond) / (2 * kTicksPerSecond);
    return int64_t(sync_frame + HalOptions{}.io_frames + layout.input_offset +
                   layout.output_offset + transfer + delay);
}

namespace {

// Whether the device behind engine input stream `stream` (the driver's receive stream of that
// number) has locked its clock.
bool input_locked(DriverStreamingWorld& world, uint32_t stream) {
    // A stream that cannot be traced to a device counts as locked, so this check never holds back
    // its channels. The GUID links the driver's slot to the simulated device.
    const OlbinFirewire* manager = driver::testing::ActiveManager();
    if (manager == nullptr || stream >= manager->recv_stream_count) {
        return true;
    }
    const uint32_t slot = manager->recv_streams[stream].device_slot;
    if (slot >= kMaxDeviceSlots) {
        return true;
    }
    for (size_t i = 0; i < world.device_count(); ++i) {
        if (world.device(i).guid() == manager->slots[slot].guid64) {
            return world.device(i).locked();
        }
    }
    return true;
}

SimRampClientOptions client_options(std::string wav_path, DriverStreamingWorld& world) {
    kernel::Machine& machine = world.machine();
    SimRampClientOptions options;
    options.wav_path = std::move(wav_path);
    options.streams_ready = [] {
        OlbinFirewire* manager = driver::testing::ActiveManager();
        return manager != nullptr && manager->InterfaceReady() == 1;
    };
    options.input_locked = [&world](uint32_t stream) { return input_locked(world, stream); };
    options.now_ns = [&machine] { return static_cast<uint64_t>(machine.now().count()); };
    options.scheduler = &machine.scheduler();
    return options;
}

} // namespace

RoundTripWorld::RoundTripWorld(std::string wav_path)
    : client_(client_options(std::move(wav_path), world_)),
      hal_(std::make_unique<HalStandIn>(world_.machine(), client_)) {}

RoundTripWorld::~RoundTripWorld() {
    hal_->stop();
    world_.run_for(100ms);
    hal_.reset();
}

bool RoundTripWorld::start(const std::vector<SimDeviceDescription>& devices,
                           const std::vector<SimStreamOptions>& options) {
    for (size_t i = 0; i < devices.size(); ++i) {
        // A list of options shorter than the devices leaves the remaining devices on default
        // options.
        world_.add_device(devices[i], i < options.size() ? options[i] : SimStreamOptions{});
    }
    if (!world_.settle() || manager().engine == nullptr) {
        return false;
    }
    hal_->start(manager().engine);
    // The 5 s are virtual time and bound the wait for synchronisation.
    return world_.machine().run_until([this] { return hal_->synchronised(); }, 5s);
}

const SimRampResult& RoundTripWorld::result() const {
    // Static because a reference is returned: before the comparator exists, callers get this
    // default result.
    static const SimRampResult kNothing;
    return client_.comparator() != nullptr ? client_.comparator()->result() : kNothing;
}

} // namespace olbin::sim::test
