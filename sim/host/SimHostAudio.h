// The audio application of an olbin-simhost run (--play ramp, --record FILE.wav): waits for the
// driver's audio engine and a ready interface, then runs the HAL stand-in with a SimRampClient
// on the engine, and at the end gives the report's "audio" section.
//
// The HAL follows the interface-ready word of the driver (mapped through a control connection
// as the control panel maps it; read in any context, plain 32-bit stores) to exclude frames
// around streaming stops, and leaves out the channels of a receive stream whose device has not
// locked (the driver's receive-stream table, from its diagnostics entry, taken when the audio
// starts and again each time the interface becomes ready).
//
// Threads: the thread that drives the computer, in virtual mode, while the machine stands
// still; the HAL's cycles run inside the machine.
#pragma once

#include "platform/audio/HalStandIn.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Task.h"
#include "sim/audio/SimRampClient.h"
#include "sim/computer/SimDriverState.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class IOAudioEngine;
class IOMemoryDescriptor;
class IOUserClient;

namespace olbin::sim {

class SimComputer;

class SimHostAudio {
public:
    // A generous wait for the engine and the ready interface.
    static constexpr kernel::Nanos kStartLimit{std::chrono::seconds(30)};

    // `record_path` empty: play without recording.
    SimHostAudio(SimComputer& computer, std::string record_path);
    // Stops the HAL; its connection closes as the machine shuts down.
    ~SimHostAudio();
    SimHostAudio(const SimHostAudio&) = delete;
    SimHostAudio& operator=(const SimHostAudio&) = delete;

    // Runs the machine until the driver has an engine and its interface is ready (at most
    // `limit`), then starts the HAL on it. False when they never came.
    bool start(kernel::Nanos limit);
    // Stops the HAL and finishes the recording: empty, or the recording's first error.
    std::string finish();

    // The report's "audio" object: the comparison of the recording with the ramp and the
    // engine's geometry as the HAL last synchronised to it.
    nlohmann::ordered_json report() const;

private:
    // The driver's receive-stream table as last taken; shared with the thread that takes it.
    struct RecvStreams {
        std::mutex mutex; // guards streams
        std::vector<SimDriverRecvStream> streams;
    };

    // Whether the interface is ready now; on each change to ready, takes the table again.
    bool streams_ready();
    // Whether the device behind engine input stream `stream` is locked.
    bool input_locked(uint32_t stream) const;
    // Takes the table from outside the machine (the machine stands still).
    void refresh_streams_now();

    SimComputer& computer_;
    // The task the control connection belongs to.
    std::unique_ptr<task> task_;
    // The open control connection and the interface-ready memory it handed out.
    IOUserClient* control_ = nullptr;
    IOMemoryDescriptor* ready_memory_ = nullptr;
    const uint32_t* interface_ready_ = nullptr;
    bool was_ready_ = false;
    std::shared_ptr<RecvStreams> streams_;
    IOAudioEngine* engine_ = nullptr;
    std::unique_ptr<SimRampClient> client_;
    std::unique_ptr<HalStandIn> hal_;
    bool finished_ = false;
};

} // namespace olbin::sim
