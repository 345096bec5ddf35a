#include "RoundTripWorld.h"

#include "kext/OlbinFirewireAudioEngine.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace olbin::sim::test {

std::vector<SimDeviceDescription> default_devices() {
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

namespace {

SimRampClientOptions client_options(std::string wav_path, kernel::Machine& machine) {
    SimRampClientOptions options;
    options.wav_path = std::move(wav_path);
    options.streams_ready = [] {
        OlbinFirewire* manager = gpOlbinFirewire;
        return manager != nullptr && manager->InterfaceReady() == 1;
    };
    options.now_ns = [&machine] { return static_cast<uint64_t>(machine.now().count()); };
    options.scheduler = &machine.scheduler();
    return options;
}

} // namespace

RoundTripWorld::RoundTripWorld(std::string wav_path)
    : client_(client_options(std::move(wav_path), world_.machine())),
      hal_(std::make_unique<HalStandIn>(world_.machine(), client_)) {}

RoundTripWorld::~RoundTripWorld() {
    hal_->stop();
    world_.run_for(100ms);
    hal_.reset();
}

bool RoundTripWorld::start(const std::vector<SimDeviceDescription>& devices,
                           const std::vector<SimStreamOptions>& options) {
    for (size_t i = 0; i < devices.size(); ++i) {
        world_.add_device(devices[i], i < options.size() ? options[i] : SimStreamOptions{});
    }
    if (!world_.settle() || manager().engine == nullptr) {
        return false;
    }
    hal_->start(manager().engine);
    return world_.machine().run_until([this] { return hal_->synchronised(); }, 5s);
}

const SimRampResult& RoundTripWorld::result() const {
    static const SimRampResult kNothing;
    return client_.comparator() != nullptr ? client_.comparator()->result() : kNothing;
}

} // namespace olbin::sim::test
