/*
 * Sets up one audio device on a simulated machine and gives tests ways to run code there. Calls
 * nest: activate uses on_work_loop, which enters the device's command gate from a thread made by
 * on_thread. The device is also created and taken down on such threads, so the machine is shut
 * down only after the device is released.
 */
#include "tests/platform/audio/AudioTestWorld.h"

#include "platform/kernel/IOCommandGate.h"

namespace audio_test {

AudioTestWorld::AudioTestWorld() : scope_(machine_) {
    on_thread([this] {
        device_ = new IOAudioDevice;
        device_->init(nullptr);
        device_->attach(machine_.root());
        device_->start(machine_.root());
    });
}

AudioTestWorld::~AudioTestWorld() {
    on_thread([this] {
        device_->stop(machine_.root());
        device_->detach(machine_.root());
        device_->release();
    });
    machine_.shutdown();
}

bool AudioTestWorld::activate(IOAudioEngine* engine) {
    IOReturn result = kIOReturnError;
    on_work_loop([&] { result = device_->activateAudioEngine(engine, true); });
    return result == kIOReturnSuccess;
}

bool AudioTestWorld::on_thread(std::function<void()> body) {
    return machine_.run_thread("test", std::move(body), std::chrono::hours(1));
}

bool AudioTestWorld::on_work_loop(std::function<void()> body) {
    return on_thread([&] {
        // The action is a lambda without captures, so the body travels as a pointer in its first
        // argument.
        device_->getCommandGate()->runAction(
            [](OSObject*, void* arg, void*, void*, void*) -> IOReturn {
                (*static_cast<std::function<void()>*>(arg))();
                return kIOReturnSuccess;
            },
            &body);
    });
}

} // namespace audio_test
