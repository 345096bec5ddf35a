// A machine in virtual time with one audio device on the registry root, for the audio
// family's tests: engines are activated on the device, work runs on simulated threads or
// gated on the device's work loop.
//
// All calls from the test's thread while the machine stands still.
#pragma once

#include "platform/audio/IOAudioDevice.h"
#include "platform/audio/IOAudioEngine.h"
#include "platform/kernel/Machine.h"

#include <chrono>
#include <functional>

namespace audio_test {

using namespace std::chrono_literals;
using olbin::kernel::Nanos;

class AudioTestWorld {
public:
    AudioTestWorld();
    ~AudioTestWorld();
    AudioTestWorld(const AudioTestWorld&) = delete;
    AudioTestWorld& operator=(const AudioTestWorld&) = delete;

    olbin::kernel::Machine& machine() { return machine_; }
    IOAudioDevice* device() const { return device_; }

    // Activates `engine` on the device (the device keeps a reference); false when that fails.
    bool activate(IOAudioEngine* engine);
    // Runs `body` on a simulated thread until it returns.
    bool on_thread(std::function<void()> body);
    // Runs `body` on the device's work loop, gated.
    bool on_work_loop(std::function<void()> body);
    void run_for(Nanos duration) { machine_.run_for(duration); }

private:
    olbin::kernel::Machine machine_;
    olbin::kernel::Machine::Scope scope_;
    IOAudioDevice* device_ = nullptr;
};

} // namespace audio_test
