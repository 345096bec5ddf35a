// The audio system of an audio application, as far as an engine can tell: it opens a
// connection to the engine, starts it, and then runs I/O cycles of a fixed number of frames.
//
// Each cycle at sample time S (frames since the sync, see HalFrameClock) runs when the
// estimated engine position reaches S + input offset: it reads input frames [S - N, S) through
// convertInputSamples and writes output frames [S + input offset + output offset, + N) through
// the erase head and clipOutputSamples, so output goes out at the current position plus the
// output offset and input is read at the current position minus the input offset. Engine
// frames are sample times modulo the engine buffer; the stream calls split at its end.
//
// When the engine's status is reset (it started or resumed) the HAL waits for the first time
// stamp and synchronises again: it re-reads the geometry and the streams, registers a buffer per
// stream, tells its client, and starts again at S = N. While the engine is paused or its
// fence is closed, cycles do nothing but look again a millisecond later.
//
// Threads: constructed, started, stopped and destroyed from the thread that drives the machine
// while it stands still (virtual mode) or before the machine runs its events (real mode);
// the cycles run as inline events of the machine's scheduler ("audio" context), and the
// requests to the engine (open, start, buffers, stop, rate and clock source) run on simulated
// threads the HAL spawns, on the engine's command gate. The client is called in the cycles.
#pragma once

#include "platform/audio/HalFrameClock.h"
#include "platform/audio/IOAudioTypes.h"
#include "platform/kernel/Scheduler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IOAudioEngine;
class IOAudioEngineUserClient;
class IOAudioStream;

namespace olbin::kernel {
class Machine;
}

struct HalStreamLayout {
    UInt32 channels;
    UInt32 starting_channel;
    std::vector<std::string> channel_names;
};

// What the HAL synchronised to: the engine's geometry and its streams with formats, inputs
// and outputs each in engine order.
struct HalLayout {
    UInt32 buffer_frames;
    UInt32 input_offset;
    UInt32 output_offset;
    UInt32 input_latency;
    UInt32 output_latency;
    UInt32 sample_rate;
    std::vector<HalStreamLayout> inputs;
    std::vector<HalStreamLayout> outputs;
};

// One I/O cycle: its sample time and the engine frames its input and output start at.
struct HalCycle {
    int64_t sample_time;
    UInt32 frames;
    UInt32 input_frame;
    UInt32 output_frame;
};

// The application side. Called in the audio I/O context.
class HalClient {
public:
    virtual ~HalClient() = default;
    // The HAL synchronised to the engine; the cycles that follow use this layout.
    virtual void hal_synchronised(const HalLayout& layout) = 0;
    // Input stream `stream`'s frames of one cycle: frames x channels Float32, interleaved.
    virtual void hal_input(const HalCycle& cycle, uint32_t stream, const float* samples,
                           uint32_t channels) = 0;
    // Fills output stream `stream`'s frames of one cycle (zeroed before the call).
    virtual void hal_output(const HalCycle& cycle, uint32_t stream, float* samples,
                            uint32_t channels) = 0;
};

struct HalOptions {
    // Frames per I/O cycle.
    uint32_t io_frames = 512;
    // How often a HAL without a time stamp to follow looks at the engine again, ns.
    uint64_t poll_interval_ns = 1000000;
};

// Counters, for tests and reports.
struct HalStats {
    uint64_t cycles = 0;           // cycles that did I/O
    uint64_t idle_polls = 0;       // looks at an engine without a sync to follow
    uint64_t synchronisations = 0; // times the HAL synchronised
    uint64_t io_refused = 0;       // cycles the engine's fence refused
    uint64_t io_errors = 0;        // cycles with another failure of a stream
    // Engine notifications heard, by IOAudioEngineNotification.
    uint64_t notifications[kIOAudioEngineNotificationCount] = {};
};

class HalStandIn {
public:
    HalStandIn(olbin::kernel::Machine& machine, HalClient& client, HalOptions options = {});
    // Drops the HAL's references; the connection stays open until the engine goes. Call
    // stop() and run the machine first for an orderly close.
    ~HalStandIn();
    HalStandIn(const HalStandIn&) = delete;
    HalStandIn& operator=(const HalStandIn&) = delete;

    // Opens a connection to `engine` and starts it; the cycles begin with its first time stamp.
    // Returns at once; the work happens as the machine runs. Ignored unless the HAL is idle.
    void start(IOAudioEngine* engine);
    // Stops the I/O and closes the connection (as the machine runs); the engine stops when
    // this was its last client.
    void stop();
    // The audio system asks the engine for another rate, or selects the clock source of the
    // engine's clock-source selector by its selector value. As the machine runs; the result is
    // in last_request_result().
    void request_sample_rate(UInt32 rate);
    void select_clock_source(SInt32 value);

    // Connected to an engine (opening, waiting, running or closing).
    bool connected() const;
    // Synchronised and running I/O cycles.
    bool synchronised() const;
    const HalStats& stats() const;
    // The layout of the latest synchronisation.
    const HalLayout& layout() const;
    IOReturn last_request_result() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
