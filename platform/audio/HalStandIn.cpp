/*
 * Plays the audio system's part against an audio engine: it opens a user client, waits for the
 * engine's first time stamp, registers a buffer for each usable stream and then runs I/O cycles at
 * the times HalFrameClock predicts. Calls that enter the engine's gate or open and close the
 * connection run on spawned machine threads, which post their outcome back as "audio" events;
 * tick, the scheduled event, drives the rest. The state member decides which of these steps may
 * act. Shared holds everything and is kept alive by the closures, so work in flight can finish
 * after the HalStandIn is gone.
 */
#include "platform/audio/HalStandIn.h"

#include "platform/audio/IOAudioControl.h"
#include "platform/audio/IOAudioEngine.h"
#include "platform/audio/IOAudioEngineUserClient.h"
#include "platform/audio/IOAudioStream.h"
#include "platform/kernel/IOCommandGate.h"
#include "platform/kernel/Machine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

using olbin::kernel::Machine;
using olbin::kernel::Nanos;

namespace {

// The usual path is Idle, Opening, Waiting, Registering, Running. Running falls back to Waiting
// when the engine's status is reset or refuses I/O, and Closing leads to Idle.
enum class State { Idle, Opening, Waiting, Registering, Running, Closing };

// The % operator keeps the sign of the value, so a negative position is moved up into the buffer:
// -100 in 4096 frames becomes 3996.
int64_t FloorMod(int64_t value, int64_t modulus) {
    const int64_t m = value % modulus;
    return m < 0 ? m + modulus : m;
}

struct StreamBuffer {
    IOAudioStream* stream; // retained
    UInt32 channels;
    std::vector<float> samples;
};

} // namespace

struct HalStandIn::Shared : std::enable_shared_from_this<HalStandIn::Shared> {
    Shared(Machine& m, HalClient& c, HalOptions o) : machine(m), client(&c), options(o) {}

    Machine& machine;
    HalClient* client; // null once the HAL is destroyed
    HalOptions options;
    State state = State::Idle;
    IOAudioEngine* engine = nullptr;               // retained while connected
    IOAudioEngineUserClient* connection = nullptr; // retained while connected
    HalFrameClock clock;
    // The engine status generation the clock was reset for; a different one means its time stamps
    // belong to an earlier sync.
    UInt32 clock_generation = 0;
    HalLayout layout{};
    std::vector<StreamBuffer> inputs;
    std::vector<StreamBuffer> outputs;
    // The frame at which the current cycle's input block ends; it grows by io_frames per cycle and
    // does not wrap with the engine buffer.
    int64_t sample_time = 0;
    olbin::kernel::EventHandle pending;
    HalStats stats;
    IOReturn last_result = kIOReturnSuccess;

    void schedule_tick(uint64_t atNs) {
        // Cancelling first keeps at most one tick pending, whichever path asks for the next.
        machine.scheduler().cancel(pending);
        auto self = shared_from_this();
        pending = machine.scheduler().schedule_at(
            Nanos(static_cast<int64_t>(atNs)), [self] { self->tick(); }, "audio");
    }
    void poll_later() {
        ++stats.idle_polls;
        schedule_tick(now_ns() + options.poll_interval_ns);
    }
    uint64_t now_ns() const { return static_cast<uint64_t>(machine.now().count()); }

    void tick();
    bool run_cycle();
    void begin_registration();
    void register_buffers(); // simulated thread, on the engine's gate
    void finish_registration();
    void drop_buffers(); // on the engine's gate
    void release_connection();
};

void HalStandIn::Shared::tick() {
    // The event has fired, so its handle is dropped before a new one is stored.
    pending = {};
    if (client == nullptr || (state != State::Waiting && state != State::Running)) {
        return;
    }
    if (connection->getAudioEngine() == nullptr) {
        // The engine went away (its device left): nothing to follow any more.
        release_connection();
        state = State::Idle;
        return;
    }
    const IOAudioEngineStatus* status = engine->getStatus();
    // The engine restarted its status, so positions from the old sync no longer hold. The Waiting
    // branch below handles it within this same tick.
    if (state == State::Running && engine->getStatusGeneration() != clock_generation) {
        state = State::Waiting;
    }
    if (state == State::Waiting) {
        if (engine->getState() != kIOAudioEngineRunning) {
            poll_later();
            return;
        }
        // Until a time stamp arrives the clock is reset on every poll, which picks up a changed
        // rate or buffer size. Both are checked first because reset divides by the rate and needs
        // a buffer length.
        if (engine->getStatusGeneration() != clock_generation || !clock.synchronised()) {
            const IOAudioSampleRate* rate = engine->getSampleRate();
            if (engine->getNumSampleFramesPerBuffer() == 0 || rate == nullptr || rate->whole == 0) {
                poll_later();
                return;
            }
            clock_generation = engine->getStatusGeneration();
            clock.reset(engine->getNumSampleFramesPerBuffer(), rate->whole);
        }
        // True only for the first stamp of a sync. After a refused cycle the clock is still
        // synchronised, so polling goes on until the engine's generation changes.
        if (clock.observe(status->fCurrentLoopCount, status->fLastLoopTime)) {
            begin_registration();
        } else {
            poll_later();
        }
        return;
    }
    clock.observe(status->fCurrentLoopCount, status->fLastLoopTime);
    const uint64_t now = now_ns();
    // The cycle waits input_offset frames past the end of its input block: with 512-frame cycles
    // and an offset of 64, the first one is due at frame 576.
    const double due = static_cast<double>(sample_time + layout.input_offset);
    const uint64_t dueNs = clock.time_of(due);
    // Each new stamp can shift the estimate, so a tick that comes too early is moved to the new
    // due time.
    if (dueNs > now) {
        schedule_tick(dueNs);
        return;
    }
    if (!run_cycle()) {
        state = State::Waiting;
        poll_later();
        return;
    }
    sample_time += options.io_frames;
    // A late cycle is followed by the next one at once, so a backlog is worked off without
    // skipping frames.
    schedule_tick(
        std::max(now, clock.time_of(static_cast<double>(sample_time) + layout.input_offset)));
}

bool HalStandIn::Shared::run_cycle() {
    const uint32_t frames = options.io_frames;
    const int64_t bufferFrames = layout.buffer_frames;
    // With sample_time 4096, 512 frames, a 4096-frame buffer and offsets of 64 and 32, input is
    // read at 3584 and output written at 4192 mod 4096 = 96.
    HalCycle cycle{sample_time, frames,
                   static_cast<UInt32>(FloorMod(sample_time - frames, bufferFrames)),
                   static_cast<UInt32>(FloorMod(
                       sample_time + layout.input_offset + layout.output_offset, bufferFrames))};

    IOReturn result = connection->performClientIO(cycle.input_frame, true, frames);
    // Only this result ends the cycle and sends tick back to Waiting; other errors are counted and
    // the cycle goes on with whatever the buffers hold.
    if (result == kIOReturnNotReady) {
        ++stats.io_refused;
        return false;
    }
    if (result != kIOReturnSuccess) {
        ++stats.io_errors;
    }
    for (uint32_t i = 0; i < inputs.size(); ++i) {
        client->hal_input(cycle, i, inputs[i].samples.data(), inputs[i].channels);
    }
    for (uint32_t i = 0; i < outputs.size(); ++i) {
        // Cleared because the buffer still holds the previous cycle's samples, which would play
        // again wherever the client writes nothing.
        std::fill(outputs[i].samples.begin(), outputs[i].samples.end(), 0.0f);
        client->hal_output(cycle, i, outputs[i].samples.data(), outputs[i].channels);
    }
    result = connection->performClientIO(cycle.output_frame, false, frames);
    if (result == kIOReturnNotReady) {
        ++stats.io_refused;
        return false;
    }
    if (result != kIOReturnSuccess) {
        ++stats.io_errors;
    }
    ++stats.cycles;
    return true;
}

void HalStandIn::Shared::begin_registration() {
    state = State::Registering;
    auto self = shared_from_this();
    machine.spawn("hal-register", [self] {
        if (self->connection == nullptr || self->engine->getCommandGate() == nullptr) {
            return;
        }
        // runAction returns only when the action has finished, so the raw pointer stays covered by
        // the closure's self.
        self->engine->getCommandGate()->runAction(
            [](OSObject*, void* arg, void*, void*, void*) -> IOReturn {
                static_cast<Shared*>(arg)->register_buffers();
                return kIOReturnSuccess;
            },
            self.get());
        self->machine.post([self] { self->finish_registration(); }, "audio");
    });
}

void HalStandIn::Shared::drop_buffers() {
    for (auto* list : {&inputs, &outputs}) {
        for (StreamBuffer& b : *list) {
            if (connection != nullptr) {
                // Unregistered while the samples still exist, since the connection knows the
                // buffer by its address.
                connection->unregisterBuffer64(reinterpret_cast<uintptr_t>(b.samples.data()), 0);
            }
            b.stream->release();
        }
        list->clear();
    }
}

void HalStandIn::Shared::register_buffers() {
    // A new sync may bring other streams or channel counts, so the buffers are rebuilt and not
    // reused.
    drop_buffers();
    if (connection == nullptr || connection->getAudioEngine() == nullptr) {
        return;
    }
    HalLayout next{};
    next.buffer_frames = engine->getNumSampleFramesPerBuffer();
    next.input_offset = engine->getInputSampleOffset();
    next.output_offset = engine->getOutputSampleOffset();
    next.input_latency = engine->getInputSampleLatency();
    next.output_latency = engine->getOutputSampleLatency();
    next.sample_rate = engine->getSampleRate()->whole;
    for (IOAudioStream* stream : engine->audioStreams()) {
        const UInt32 channels = stream->getMaxNumChannels();
        if (!stream->getStreamAvailable() || stream->getNumAvailableFormats() == 0 ||
            channels == 0) {
            continue;
        }
        const bool input = stream->getDirection() == kIOAudioStreamDirectionInput;
        HalStreamLayout entry{channels, stream->getStartingChannelID(), {}};
        for (UInt32 c = 0; c < channels; ++c) {
            entry.channel_names.push_back(stream->channelName(c));
        }
        (input ? next.inputs : next.outputs).push_back(entry);
        stream->retain();
        auto& list = input ? inputs : outputs;
        // When the list grows, its elements are moved and each vector keeps its storage, so
        // addresses already registered stay valid.
        list.push_back(StreamBuffer{stream, channels,
                                    std::vector<float>(size_t{options.io_frames} * channels)});
        // The size is in bytes: 512 frames of 2 channels are 1024 floats, or 4096 bytes.
        const IOReturn result = connection->registerBuffer64(
            stream, reinterpret_cast<uintptr_t>(list.back().samples.data()),
            static_cast<UInt32>(list.back().samples.size() * sizeof(float)), 0);
        if (result != kIOReturnSuccess) {
            // A failed registration is only recorded; the stream stays in the list and in the
            // layout, so client indices still match.
            last_result = result;
        }
    }
    // Published only once complete; the early return above leaves the previous layout in place.
    layout = next;
}

void HalStandIn::Shared::finish_registration() {
    // The HalStandIn was destroyed during registration and left the release to this event.
    if (client == nullptr) {
        release_connection();
        state = State::Idle;
        return;
    }
    // A stop during registration has set Closing, and its own event releases the connection.
    if (state != State::Registering) {
        return;
    }
    if (connection == nullptr || connection->getAudioEngine() == nullptr ||
        layout.buffer_frames == 0) {
        state = State::Waiting;
        poll_later();
        return;
    }
    ++stats.synchronisations;
    client->hal_synchronised(layout);
    // Frame 0 of the sync lies at its first time stamp; the first cycle reads frames [0, N).
    const double syncFrame = std::floor(clock.frame_at(engine->getStatus()->fLastLoopTime));
    // If the engine wrapped during registration, the start moves with it: with 4096-frame buffers
    // at 48 kHz, a stamp 85,333,334 ns after frame 0 gives frame 4096 and a first sample_time of
    // 4608 for 512-frame cycles.
    sample_time = static_cast<int64_t>(std::max(0.0, syncFrame)) + options.io_frames;
    state = State::Running;
    schedule_tick(now_ns());
}

// Can be repeated: the lists end up empty and the pointers null, so a second call does nothing.
void HalStandIn::Shared::release_connection() {
    for (auto* list : {&inputs, &outputs}) {
        for (StreamBuffer& b : *list) {
            b.stream->release();
        }
        list->clear();
    }
    OSSafeReleaseNULL(connection);
    OSSafeReleaseNULL(engine);
}

HalStandIn::HalStandIn(Machine& machine, HalClient& client, HalOptions options)
    : shared_(std::make_shared<Shared>(machine, client, options)) {}

HalStandIn::~HalStandIn() {
    Machine::Scope scope(shared_->machine);
    // Marks the owner as gone for every closure that still holds Shared; no client call may
    // follow.
    shared_->client = nullptr;
    shared_->machine.scheduler().cancel(shared_->pending);
    // In these three states a spawned thread may still be using the connection, so the event it
    // posts does the release.
    if (shared_->state != State::Opening && shared_->state != State::Registering &&
        shared_->state != State::Closing) {
        shared_->release_connection();
    }
}

void HalStandIn::start(IOAudioEngine* engine) {
    if (engine == nullptr || shared_->state != State::Idle) {
        return;
    }
    Machine::Scope scope(shared_->machine);
    // Balanced by release_connection, on failure as well as after a normal close.
    engine->retain();
    shared_->engine = engine;
    shared_->state = State::Opening;
    auto self = shared_;
    shared_->machine.spawn("hal-open", [self] {
        IOUserClient* opened = nullptr;
        IOReturn result = self->engine->newUserClient(kernel_task, nullptr, 0, &opened);
        auto* connection = OSDynamicCast(IOAudioEngineUserClient, opened);
        // A user client of another class is treated as a failure, because the cast gave null.
        if (result == kIOReturnSuccess && connection == nullptr) {
            result = kIOReturnError;
        }
        if (result == kIOReturnSuccess) {
            self->connection = connection;
            // The connection keeps this handler and Shared retains the connection, so a strong
            // pointer would be a cycle that keeps both alive.
            std::weak_ptr<Shared> weak = self;
            connection->setNotificationHandler([weak](UInt32 type, IOAudioStream*) {
                if (auto h = weak.lock(); h != nullptr && type < kIOAudioEngineNotificationCount) {
                    ++h->stats.notifications[type];
                }
            });
            result = connection->startClient();
        }
        self->last_result = result;
        self->machine.post(
            [self, result] {
                // Also taken when the HalStandIn was destroyed while the connection was opening.
                if (result != kIOReturnSuccess || self->client == nullptr) {
                    self->release_connection();
                    self->state = State::Idle;
                    return;
                }
                self->state = State::Waiting;
                self->schedule_tick(self->now_ns());
            },
            "audio");
    });
}

void HalStandIn::stop() {
    if (shared_->state == State::Idle || shared_->state == State::Closing) {
        return;
    }
    Machine::Scope scope(shared_->machine);
    // No further cycle may start while the close thread is shutting the connection down.
    shared_->machine.scheduler().cancel(shared_->pending);
    shared_->state = State::Closing;
    auto self = shared_;
    shared_->machine.spawn("hal-close", [self] {
        if (self->connection != nullptr) {
            self->connection->stopClient();
            self->connection->clientClose();
        }
        self->machine.post(
            [self] {
                // Released in an event and not on the close thread, so it cannot run in the middle
                // of a tick.
                self->release_connection();
                self->state = State::Idle;
            },
            "audio");
    });
}

void HalStandIn::request_sample_rate(UInt32 rate) {
    auto self = shared_;
    Machine::Scope scope(shared_->machine);
    shared_->machine.spawn("hal-rate", [self, rate] {
        IOAudioEngine* engine = self->engine;
        // Without a connected engine the request fails with kIOReturnNotAttached, which the caller
        // sees only through last_request_result.
        if (engine == nullptr || engine->getCommandGate() == nullptr) {
            self->last_result = kIOReturnNotAttached;
            return;
        }
        IOAudioSampleRate wanted{rate, 0};
        // The gate passes its owner, the engine, as the first argument. wanted may live on this
        // stack because the call waits for the action.
        self->last_result = engine->getCommandGate()->runAction(
            [](OSObject* owner, void* arg, void*, void*, void*) -> IOReturn {
                return static_cast<IOAudioEngine*>(owner)->requestSampleRate(
                    static_cast<IOAudioSampleRate*>(arg));
            },
            &wanted);
    });
}

void HalStandIn::select_clock_source(SInt32 value) {
    auto self = shared_;
    Machine::Scope scope(shared_->machine);
    shared_->machine.spawn("hal-clock", [self, value] {
        IOAudioEngine* engine = self->engine;
        if (engine == nullptr || engine->getCommandGate() == nullptr) {
            self->last_result = kIOReturnNotAttached;
            return;
        }
        SInt32 wanted = value;
        self->last_result = engine->getCommandGate()->runAction(
            [](OSObject* owner, void* arg, void*, void*, void*) -> IOReturn {
                // The first selector control with the clock source subtype takes the value;
                // kIOReturnNotFound means the engine has none.
                for (IOAudioControl* control :
                     static_cast<IOAudioEngine*>(owner)->defaultAudioControls()) {
                    if (control->getType() == kIOAudioControlTypeSelector &&
                        control->getSubType() == kIOAudioSelectorControlSubTypeClockSource) {
                        return control->setValue(*static_cast<SInt32*>(arg));
                    }
                }
                return kIOReturnNotFound;
            },
            &wanted);
    });
}

bool HalStandIn::connected() const {
    // Already true while opening and still true while closing, until the posted event has released
    // the connection.
    return shared_->state != State::Idle;
}

bool HalStandIn::synchronised() const {
    // False again from the moment a reset or a refused cycle sends the state back to Waiting.
    return shared_->state == State::Running;
}

const HalStats& HalStandIn::stats() const {
    return shared_->stats;
}

const HalLayout& HalStandIn::layout() const {
    return shared_->layout;
}

IOReturn HalStandIn::last_request_result() const {
    // Opening the connection and failed buffer registrations write this value too, so it reflects
    // whichever finished last.
    return shared_->last_result;
}
