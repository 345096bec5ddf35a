#include "sim/host/SimHostAudio.h"

#include "kext/loader/DriverLoader.h"
#include "platform/audio/IOAudioEngine.h"
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOUserClient.h"
#include "platform/kernel/OSDictionary.h"
#include "shared/selectors.h"
#include "sim/computer/SimComputer.h"

namespace olbin::sim {

namespace {

// The driver's bus manager (its control connection) and audio engine, by class as any client
// finds them.
constexpr const char kManagerClass[] = "OlbinFirewire";
constexpr const char kEngineClass[] = "OlbinFirewireAudioEngine";
constexpr uint32_t kControlConnection = 0;
// The machine runs this long between two looks in start, so a limit of 30 seconds allows at most
// about 3000 looks.
constexpr kernel::Nanos kPoll{std::chrono::milliseconds(10)};
// The work loop answers at once unless something is badly wrong.
constexpr kernel::Nanos kLookupLimit{std::chrono::seconds(1)};

// The finds of one lookup thread. When the mapping succeeds, the first three fields are set
// together; the engine is found independently of them.
struct DriverAudio {
    IOUserClient* control = nullptr;            // open, retained
    IOMemoryDescriptor* ready_memory = nullptr; // retained
    // Points into the bytes of ready_memory, so it is valid only while that reference is held.
    const uint32_t* interface_ready = nullptr;
    IOAudioEngine* engine = nullptr; // retained
};

// Returns a reference the caller must release, or null when nothing matches. The lookup does not
// consume the matching dictionary, so it is released here.
IOService* copy_service(const char* class_name) {
    OSDictionary* matching = IOService::serviceMatching(class_name);
    IOService* service = IOService::copyMatchingService(matching);
    OSSafeReleaseNULL(matching);
    return service;
}

// Simulated thread: maps the interface-ready word through a control connection, as the
// control panel does.
void map_interface_ready(task_t task, DriverAudio* out) {
    IOService* manager = copy_service(kManagerClass);
    IOUserClient* client = nullptr;
    if (manager != nullptr &&
        manager->newUserClient(task, nullptr, kControlConnection, nullptr, &client) ==
            kIOReturnSuccess &&
        client != nullptr) {
        IOOptionBits options = 0;
        IOMemoryDescriptor* memory = nullptr;
        if (client->clientMemoryForType(pelm::vorl::ioctl::kIoctlMemoryInterfaceReady, &options,
                                        &memory) == kIOReturnSuccess) {
            // The word is read through a direct pointer, so the memory must be a buffer descriptor
            // and at least as long as the word.
            auto* buffer = OSDynamicCast(IOBufferMemoryDescriptor, memory);
            if (buffer != nullptr &&
                buffer->getLength() >= pelm::vorl::ioctl::kIoctlMemoryInterfaceReadySize) {
                out->interface_ready = static_cast<const uint32_t*>(buffer->getBytesNoCopy());
                out->ready_memory = memory;
                // The reference now belongs to the record; clearing the local keeps the release
                // below from dropping it.
                memory = nullptr;
            }
        }
        OSSafeReleaseNULL(memory);
        // A connection that gave no word is closed at once, so repeated polls do not pile up open
        // clients.
        if (out->interface_ready != nullptr) {
            out->control = client;
        } else {
            client->clientClose();
            client->release();
        }
    }
    OSSafeReleaseNULL(manager);
}

// Simulated thread: the driver's registered audio engine, if any.
void find_engine(DriverAudio* out) {
    IOService* service = copy_service(kEngineClass);
    // The cast adds no reference, so the engine is retained before the lookup's own reference is
    // released below.
    if (auto* engine = OSDynamicCast(IOAudioEngine, service); engine != nullptr) {
        out->engine = engine;
        out->engine->retain();
    }
    OSSafeReleaseNULL(service);
}

// Only the value 1 counts as ready; null and every other value do not. The relaxed load gives a
// whole 32-bit value but orders no other memory.
bool ready(const uint32_t* word) {
    return word != nullptr && __atomic_load_n(word, __ATOMIC_RELAXED) == 1;
}

} // namespace

// The callbacks capture this object, so it must outlive the client. The client is made before the
// HAL because the HAL is given a reference to it.
SimHostAudio::SimHostAudio(SimComputer& computer, std::string record_path)
    : computer_(computer), task_{std::make_unique<task>(task{"olbin-simhost-audio", 0})},
      streams_(std::make_shared<RecvStreams>()) {
    SimRampClientOptions options;
    options.wav_path = std::move(record_path);
    options.streams_ready = [this] { return streams_ready(); };
    options.input_locked = [this](uint32_t stream) { return input_locked(stream); };
    options.now_ns = [this] { return static_cast<uint64_t>(computer_.now().count()); };
    options.scheduler = &computer_.machine().scheduler();
    client_ = std::make_unique<SimRampClient>(std::move(options));
    hal_ = std::make_unique<HalStandIn>(computer_.machine(), *client_);
}

// The order matters: the HAL goes before the client it refers to, and the engine and ready memory
// are released only after the HAL has stopped using them.
SimHostAudio::~SimHostAudio() {
    finish();
    hal_.reset();
    if (control_ != nullptr) {
        IOUserClient* control = control_;
        computer_.machine().run_thread(
            "simhost-audio-close",
            [control] {
                control->clientClose();
                control->release();
            },
            kLookupLimit);
    }
    // These releases run on the calling thread, not on a simulated one, so the machine's scope is
    // entered for them.
    kernel::Machine::Scope scope(computer_.machine());
    OSSafeReleaseNULL(ready_memory_);
    OSSafeReleaseNULL(engine_);
}

// Looks before it waits, but a limit of zero returns false without looking. What one pass finds is
// kept, so a later pass searches only for what is missing.
bool SimHostAudio::start(kernel::Nanos limit) {
    const kernel::Nanos deadline = computer_.now() + limit;
    while (computer_.now() < deadline) {
        if (engine_ == nullptr || interface_ready_ == nullptr) {
            auto found = std::make_shared<DriverAudio>();
            task_t task = task_.get();
            const bool need_ready = interface_ready_ == nullptr;
            const bool need_engine = engine_ == nullptr;
            computer_.machine().run_thread(
                "simhost-audio",
                [found, task, need_ready, need_engine] {
                    if (need_ready) {
                        map_interface_ready(task, found.get());
                    }
                    if (need_engine) {
                        find_engine(found.get());
                    }
                },
                kLookupLimit);
            // Copied only if this pass asked for it: otherwise the record's null would overwrite a
            // pointer already held, and its reference would be lost.
            if (need_ready) {
                control_ = found->control;
                ready_memory_ = found->ready_memory;
                interface_ready_ = found->interface_ready;
            }
            if (need_engine) {
                engine_ = found->engine;
            }
        }
        if (engine_ != nullptr && ready(interface_ready_)) {
            // The table is filled before the HAL starts, because input_locked takes a stream
            // missing from the table as locked. Setting was_ready_ keeps the first streams_ready
            // call from taking the table again.
            refresh_streams_now();
            was_ready_ = true;
            hal_->start(engine_);
            return true;
        }
        computer_.run_for(kPoll);
    }
    return false;
}

void SimHostAudio::refresh_streams_now() {
    SimDriverState state = computer_.driver_state();
    std::lock_guard lock(streams_->mutex);
    streams_->streams = std::move(state.recv_streams);
}

bool SimHostAudio::streams_ready() {
    const bool now = ready(interface_ready_);
    // Readings of 1, 0, 1 take the table once, at the second 1; a steady 1 takes nothing. Until
    // the new thread has finished, input_locked goes on with the earlier table.
    if (now && !was_ready_) {
        // A restart has settled: the receive streams may be others now. Taken on a simulated
        // thread of its own, as the driver's work loop must be entered from one.
        std::shared_ptr<RecvStreams> streams = streams_;
        // The thread gets the module handle and a share of the table, not this object, so it does
        // not depend on this object's lifetime.
        void* module = computer_.driver().module_handle();
        computer_.machine().spawn("simhost-audio-streams", [streams, module] {
            SimDriverState state;
            // If the copy fails, the earlier table stays in place.
            if (SimDriverState::copy_here(module, &state)) {
                std::lock_guard lock(streams->mutex);
                streams->streams = std::move(state.recv_streams);
            }
        });
    }
    was_ready_ = now;
    return now;
}

bool SimHostAudio::input_locked(uint32_t stream) const {
    // Engine input stream n is the driver's receive stream n, sent by the device of its slot.
    std::lock_guard lock(streams_->mutex);
    if (stream >= streams_->streams.size()) {
        return true;
    }
    const SimDriverRecvStream& recv = streams_->streams[stream];
    // The slot is tested first, so a stream without a valid slot counts as locked and its GUID is
    // not looked up.
    return recv.slot >= pelm::vorl::kDeviceSlots || computer_.device_locked(recv.guid);
}

// Only the first call can return an error; later ones, such as the destructor's, do nothing and
// return empty.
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
    // Stands in when the client has no comparator, so the section keeps the same keys with default
    // figures.
    const SimRampResult nothing;
    const SimRampResult& result = comparator != nullptr ? comparator->result() : nothing;
    const std::optional<int64_t> offset = result.offset();
    // A missing offset becomes JSON null, which keeps it apart from a found offset of 0.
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
