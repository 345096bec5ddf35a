// An audio engine: the part of an audio device that moves samples. This is the shape the bus
// manager needs now (life cycle, state, pause and resume, configuration changes); the sample
// buffers, streams and time stamps join it with the engine's own implementation.
//
// Threads: the audio device's work loop (the engine uses its device's loop).
#pragma once

#include "platform/audio/IOAudioTypes.h"
#include "platform/kernel/IOService.h"

class IOAudioDevice;

class IOAudioEngine : public IOService {
    OSDeclareDefaultStructors(IOAudioEngine)

        public : bool init(OSDictionary* properties) override;
    // Starts the base and remembers the device when the provider is one; then initHardware.
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    virtual bool initHardware(IOService* provider);

    IOWorkLoop* getWorkLoop() const override;
    IOAudioDevice* getAudioDevice() const { return audioDevice; }

    virtual IOAudioEngineState getState() const { return state; }
    virtual IOAudioEngineState setState(IOAudioEngineState newState);

    // Pause stops the engine's I/O while its clients stay attached; resume undoes it. Pausing
    // a stopped engine and resuming an engine that is not paused change nothing.
    virtual IOReturn pauseAudioEngine();
    virtual IOReturn resumeAudioEngine();

    // Brackets a change of the engine's streams or formats. Not nested: a second begin while a
    // change is in progress changes nothing, and complete (or cancel) ends the change.
    virtual void beginConfigurationChange();
    virtual void completeConfigurationChange();
    virtual void cancelConfigurationChange();
    bool configurationChangeInProgress() const { return configurationChangeInProgress_; }
    // Platform: configuration changes completed so far.
    int completedConfigurationChanges() const { return completedChanges_; }

protected:
    IOAudioDevice* audioDevice = nullptr;
    IOAudioEngineState state = kIOAudioEngineStopped;

private:
    bool configurationChangeInProgress_ = false;
    int completedChanges_ = 0;
};
