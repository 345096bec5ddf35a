#include "platform/audio/IOAudioEngine.h"

#include "platform/audio/IOAudioDevice.h"

OSDefineMetaClassAndStructors(IOAudioEngine, IOService)

    bool IOAudioEngine::init(OSDictionary* properties) {
    if (!IOService::init(properties)) {
        return false;
    }
    state = kIOAudioEngineStopped;
    return true;
}

bool IOAudioEngine::start(IOService* provider) {
    if (!IOService::start(provider)) {
        return false;
    }
    audioDevice = OSDynamicCast(IOAudioDevice, provider);
    return initHardware(provider);
}

void IOAudioEngine::stop(IOService* provider) {
    if (state == kIOAudioEngineRunning || state == kIOAudioEnginePaused) {
        setState(kIOAudioEngineStopped);
    }
    audioDevice = nullptr;
    IOService::stop(provider);
}

bool IOAudioEngine::initHardware(IOService*) {
    return true;
}

IOWorkLoop* IOAudioEngine::getWorkLoop() const {
    return audioDevice != nullptr ? audioDevice->getWorkLoop() : IOService::getWorkLoop();
}

IOAudioEngineState IOAudioEngine::setState(IOAudioEngineState newState) {
    const IOAudioEngineState old = state;
    state = newState;
    return old;
}

IOReturn IOAudioEngine::pauseAudioEngine() {
    if (state == kIOAudioEngineRunning) {
        setState(kIOAudioEnginePaused);
    }
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::resumeAudioEngine() {
    if (state == kIOAudioEnginePaused) {
        setState(kIOAudioEngineRunning);
    }
    return kIOReturnSuccess;
}

void IOAudioEngine::beginConfigurationChange() {
    configurationChangeInProgress_ = true;
}

void IOAudioEngine::completeConfigurationChange() {
    if (configurationChangeInProgress_) {
        configurationChangeInProgress_ = false;
        ++completedChanges_;
    }
}

void IOAudioEngine::cancelConfigurationChange() {
    configurationChangeInProgress_ = false;
}
