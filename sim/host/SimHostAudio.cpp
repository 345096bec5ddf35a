#include "sim/host/SimHostAudio.h"

#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/OSDictionary.h"
#include "sim/computer/SimComputer.h"

#include <cstring>

namespace olbin::sim {

namespace {

constexpr const char kManagerClass[] = "OlbinFirewire";
constexpr kernel::Nanos kPoll{std::chrono::milliseconds(10)};
// The work loop answers at once unless something is badly wrong.
constexpr kernel::Nanos kLookupLimit{std::chrono::seconds(1)};

struct DriverAudio {
    const OlbinFirewire* manager = nullptr;
    const uint32_t* interface_ready = nullptr;
    IOAudioEngine* engine = nullptr; // retained
};

// The manager's class lives in the loaded module, whose type information this program cannot
// see: as in SimDriverState, it is checked by name and read through its public fields, out of
// the sanitizer's type checks.
[[gnu::no_sanitize("vptr")]] IOReturn copy_audio(OSObject* target, void* arg0, void*, void*,
                                                 void*) {
    const auto* manager = static_cast<const OlbinFirewire*>(target);
    auto* out = static_cast<DriverAudio*>(arg0);
    out->manager = manager;
    const IOBufferMemoryDescriptor* ready = manager->interface_ready_memory;
    if (ready != nullptr) {
        out->interface_ready = static_cast<const uint32_t*>(ready->getBytesNoCopy());
    }
    if (manager->engine != nullptr) {
        out->engine = static_cast<IOAudioEngine*>(manager->engine);
        out->engine->retain();
    }
    return kIOReturnSuccess;
}

// Simulated thread: the registered manager's engine and interface-ready word, if any.
[[gnu::no_sanitize("vptr")]] void find_driver_audio(DriverAudio* out) {
    OSDictionary* matching = IOService::serviceMatching(kManagerClass);
    IOService* service = IOService::copyMatchingService(matching);
    OSSafeReleaseNULL(matching);
    if (service != nullptr &&
        std::strcmp(service->getMetaClass()->getClassName(), kManagerClass) == 0) {
        auto* manager = static_cast<OlbinFirewire*>(service);
        if (IOWorkLoop* loop = manager->getWorkLoop(); loop != nullptr) {
            loop->runAction(&copy_audio, manager, out);
        }
    }
    OSSafeReleaseNULL(service);
}

bool ready(const uint32_t* word) {
    return word != nullptr && __atomic_load_n(word, __ATOMIC_RELAXED) == 1;
}

} // namespace

SimHostAudio::SimHostAudio(SimComputer& computer, std::string record_path) : computer_(computer) {
    SimRampClientOptions options;
    options.wav_path = std::move(record_path);
    options.streams_ready = [this] { return ready(interface_ready_); };
    options.input_locked = [this](uint32_t stream) { return input_locked(stream); };
    options.now_ns = [this] { return static_cast<uint64_t>(computer_.now().count()); };
    options.scheduler = &computer_.machine().scheduler();
    client_ = std::make_unique<SimRampClient>(std::move(options));
    hal_ = std::make_unique<HalStandIn>(computer_.machine(), *client_);
}

SimHostAudio::~SimHostAudio() {
    finish();
    hal_.reset();
    if (engine_ != nullptr) {
        kernel::Machine::Scope scope(computer_.machine());
        engine_->release();
    }
}

bool SimHostAudio::start(kernel::Nanos limit) {
    const kernel::Nanos deadline = computer_.now() + limit;
    while (computer_.now() < deadline) {
        if (engine_ == nullptr) {
            auto found = std::make_shared<DriverAudio>();
            computer_.machine().run_thread(
                "simhost-audio", [found] { find_driver_audio(found.get()); }, kLookupLimit);
            manager_ = found->manager;
            interface_ready_ = found->interface_ready;
            engine_ = found->engine;
        }
        if (engine_ != nullptr && ready(interface_ready_)) {
            hal_->start(engine_);
            return true;
        }
        computer_.run_for(kPoll);
    }
    return false;
}

[[gnu::no_sanitize("vptr")]] bool SimHostAudio::input_locked(uint32_t stream) const {
    // Engine input stream n is the driver's receive stream n, sent by the device of its slot.
    // Read in the audio I/O context, as the engine's input conversion reads these streams.
    if (manager_ == nullptr || stream >= manager_->recv_stream_count) {
        return true;
    }
    const uint32_t slot = manager_->recv_streams[stream].device_slot;
    return slot >= kMaxDeviceSlots || computer_.device_locked(manager_->slots[slot].guid64);
}

std::string SimHostAudio::finish() {
    if (finished_) {
        return {};
    }
    finished_ = true;
    // The connection closes as the machine shuts down; the run's figures are final already.
    hal_->stop();
    return client_->finish_recording();
}

nlohmann::ordered_json SimHostAudio::report() const {
    nlohmann::ordered_json audio = nlohmann::ordered_json::object();
    const SimRampComparator* comparator = client_->comparator();
    const SimRampResult nothing;
    const SimRampResult& result = comparator != nullptr ? comparator->result() : nothing;
    const std::optional<int64_t> offset = result.offset();
    audio["offset_frames"] = offset.has_value() ? nlohmann::ordered_json(*offset) : nullptr;
    audio["compared_frames"] = result.compared_frames;
    audio["mismatched_samples"] = result.mismatched_samples;
    audio["excluded_frames"] = result.excluded_frames;
    audio["unlocked_frames"] = result.unlocked_frames;
    nlohmann::ordered_json unlocked = nlohmann::ordered_json::array();
    for (const SimRampLeftOut& run : client_->left_out_runs()) {
        unlocked.push_back({{"first_channel", run.first_channel},
                            {"channels", run.channels},
                            {"first_frame", run.first_frame},
                            {"frames", run.frames}});
    }
    audio["unlocked"] = std::move(unlocked);
    const HalLayout& layout = hal_->layout();
    audio["engine"] = {{"buffer_frames", layout.buffer_frames},
                       {"output_latency", layout.output_latency},
                       {"input_latency", layout.input_latency}};
    return audio;
}

} // namespace olbin::sim
