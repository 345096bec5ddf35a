// The audio application of an olbin-simhost run (--play ramp, --record FILE.wav): waits for the
// driver's audio engine and a ready interface, then runs the HAL stand-in with a SimRampClient
// on the engine, and at the end gives the report's "audio" section.
//
// The HAL follows the interface-ready word of the driver (read in any context, plain 32-bit
// stores) to exclude frames around streaming stops.
//
// Threads: the thread that drives the computer, in virtual mode, while the machine stands
// still; the HAL's cycles run inside the machine.
#pragma once

#include "platform/audio/HalStandIn.h"
#include "platform/kernel/Clock.h"
#include "sim/audio/SimRampClient.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

class IOAudioEngine;
class OlbinFirewire;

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
    // Whether the device behind engine input stream `stream` is locked.
    bool input_locked(uint32_t stream) const;

    SimComputer& computer_;
    // The bus manager the engine belongs to (it outlives the engine this holds).
    const OlbinFirewire* manager_ = nullptr;
    const uint32_t* interface_ready_ = nullptr;
    IOAudioEngine* engine_ = nullptr;
    std::unique_ptr<SimRampClient> client_;
    std::unique_ptr<HalStandIn> hal_;
    bool finished_ = false;
};

} // namespace olbin::sim
