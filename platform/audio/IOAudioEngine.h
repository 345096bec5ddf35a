// An audio engine: the part of an audio device that moves samples between the audio system and
// the hardware through one ring of sample frames, the engine buffer.
//
// What the audio system learns from it: the buffer's length in frames, how far ahead of the
// engine's position it must write output and how far behind it may read input (the sample
// offsets), the latencies to report, the sample rate, and the time stamps the engine takes each
// time its position wraps around the buffer (loop count and uptime). From those it estimates
// the engine's current frame at any time (HalStandIn does this).
//
// Life: stopped -> running (the first client starts it) -> paused and resumed by the driver
// around reconfigurations -> stopped (the last client leaves, or the engine stops). Pausing and
// stopping are an I/O fence: once pauseAudioEngine or stopAudioEngine has returned, no
// conversion runs or starts until the engine runs again.
//
// Configuration changes (the driver rebuilding streams) are a flag, not a count: they may begin
// more often than they complete, and one completion ends them all.
//
// Threads: everything on the audio device's work loop (the driver's), gated, except what says
// "audio I/O context": takeTimeStamp (the driver's isochronous completion context), the
// conversions and the client I/O (inline events of the audio I/O context). Both contexts are
// inline events of the machine's scheduler, so they never run at the same time.
//
// The implementation is split by job: IOAudioEngine.cpp (life, state, clients, configuration
// changes, notifications) and IOAudioEngineIO.cpp (geometry, time stamps, streams, controls,
// conversions and the I/O fence).
#pragma once

#include "platform/audio/IOAudioTypes.h"
#include "platform/kernel/IOService.h"

#include <atomic>
#include <string>
#include <vector>

class IOAudioControl;
class IOAudioDevice;
class IOAudioEngineUserClient;
class IOAudioStream;
class IOCommandGate;

class IOAudioEngine : public IOService {
    OSDeclareDefaultStructors(IOAudioEngine)

public:
    bool init(OSDictionary* properties) override;
    // Remembers the device when the provider is one, joins its work loop with a command gate,
    // then initHardware.
    bool start(IOService* provider) override;
    // Stops the engine, tells its clients to go, detaches its streams and drops its controls.
    void stop(IOService* provider) override;
    virtual bool initHardware(IOService* provider);

    IOWorkLoop* getWorkLoop() const override;
    IOCommandGate* getCommandGate() const { return commandGate; }

    // --- Identity and rate ----------------------------------------------------------------
    virtual void setDescription(const char* description);
    const std::string& getDescription() const { return description_; }
    virtual void setSampleRate(const IOAudioSampleRate* newSampleRate);
    virtual const IOAudioSampleRate* getSampleRate();

    // --- Geometry (frames) ----------------------------------------------------------------
    virtual void setNumSampleFramesPerBuffer(UInt32 numSampleFrames);
    UInt32 getNumSampleFramesPerBuffer() const { return numSampleFramesPerBuffer; }
    // Output is written at least this far ahead of the engine's position, input read at least
    // this far behind it.
    virtual void setInputSampleOffset(UInt32 numSamples);
    virtual void setOutputSampleOffset(UInt32 numSamples);
    UInt32 getInputSampleOffset() const { return inputSampleOffset; }
    UInt32 getOutputSampleOffset() const { return outputSampleOffset; }
    // The latencies the audio system reports to its clients, beyond the offsets.
    virtual void setInputSampleLatency(UInt32 numSamples);
    virtual void setOutputSampleLatency(UInt32 numSamples);
    UInt32 getInputSampleLatency() const { return inputSampleLatency; }
    UInt32 getOutputSampleLatency() const { return outputSampleLatency; }

    // --- State ----------------------------------------------------------------------------
    virtual IOAudioEngineState getState() const { return state; }
    // Records the state; answers the previous one.
    virtual IOAudioEngineState setState(IOAudioEngineState newState);

    // Stopped -> running: resets the status, clears the sample buffers, performAudioEngineStart;
    // a failure leaves the engine stopped. Anything else: nothing (success).
    virtual IOReturn startAudioEngine();
    // Running or paused -> stopped, the fence closed first (the hardware stopped unless paused
    // already). Stopped: nothing.
    virtual IOReturn stopAudioEngine();
    // Running -> paused: fence, performAudioEngineStop. Anything else: nothing.
    virtual IOReturn pauseAudioEngine();
    // Paused -> running when clients are active (status reset, performAudioEngineStart), else
    // -> stopped. Anything else: nothing.
    virtual IOReturn resumeAudioEngine();
    // The hardware's start and stop; success by default.
    virtual IOReturn performAudioEngineStart();
    virtual IOReturn performAudioEngineStop();

    // --- Position -------------------------------------------------------------------------
    // The engine's position wrapped (incrementLoopCount) or, for a first time stamp after a
    // reset, frame 0 lies at `timestamp` (uptime in absolute time units; now when null). Audio
    // I/O context (the driver's isochronous completion).
    virtual void takeTimeStamp(bool incrementLoopCount = true, AbsoluteTime* timestamp = nullptr);
    const IOAudioEngineStatus* getStatus() const { return &status; }
    // Loop count 0, no loop time, erase head 0; starts a new status generation.
    virtual void resetStatusBuffer();
    // Status resets so far, so the audio system sees that a time stamp is a first one.
    UInt32 getStatusGeneration() const { return statusGeneration; }
    // The frame before which output frames are done with (the erase head stops there). 0 by
    // default. Audio I/O context.
    virtual UInt32 getCurrentSampleFrame();
    virtual void setRunEraseHead(bool runEraseHead);
    bool getRunEraseHead() const { return runEraseHead_; }
    // The erase head: zeroes every output stream's mix frames from where it stopped last up to
    // getCurrentSampleFrame (wrapping), when it runs. Audio I/O context, inside the fence.
    void performErase();

    // --- Conversions (audio I/O context) --------------------------------------------------
    // Zeroes `numSampleFrames` frames from `firstSampleFrame` of the mix and (when it is plain
    // sample memory of the stream) the sample buffer.
    virtual IOReturn eraseOutputSamples(const void* mixBuf, void* sampleBuf,
                                        UInt32 firstSampleFrame, UInt32 numSampleFrames,
                                        const IOAudioStreamFormat* streamFormat,
                                        IOAudioStream* audioStream);
    // Mixed Float32 frames to the hardware's format; kIOReturnUnsupported by default.
    virtual IOReturn clipOutputSamples(const void* mixBuf, void* sampleBuf, UInt32 firstSampleFrame,
                                       UInt32 numSampleFrames,
                                       const IOAudioStreamFormat* streamFormat,
                                       IOAudioStream* audioStream);
    // Hardware frames from `firstSampleFrame` of the sample buffer to Float32 at `destBuf`;
    // kIOReturnUnsupported by default.
    virtual IOReturn convertInputSamples(const void* sampleBuf, void* destBuf,
                                         UInt32 firstSampleFrame, UInt32 numSampleFrames,
                                         const IOAudioStreamFormat* streamFormat,
                                         IOAudioStream* audioStream);
    // Clears every stream's buffers (IOAudioStream::clearSampleBuffer).
    virtual void clearAllSampleBuffers();

    // The fence as the audio I/O context sees it: beginClientIO answers whether I/O may run
    // now; every true answer is paired with one endClientIO.
    bool beginClientIO();
    void endClientIO();

    // --- Formats --------------------------------------------------------------------------
    // The driver's say on a stream's new format (rate null) or a new sample rate (stream and
    // format may be null). Success by default.
    virtual IOReturn performFormatChange(IOAudioStream* audioStream,
                                         const IOAudioStreamFormat* newFormat,
                                         const IOAudioSampleRate* newSampleRate);
    // The audio system asks for another sample rate: performFormatChange(null, null, rate).
    // Work loop.
    IOReturn requestSampleRate(const IOAudioSampleRate* newSampleRate);

    // --- Streams and controls -------------------------------------------------------------
    // Attaches and starts the stream under the engine and keeps a reference. Work loop.
    virtual IOReturn addAudioStream(IOAudioStream* stream);
    // Stops, detaches and drops every stream.
    virtual void detachAudioStreams();
    // Streams in the order they were added.
    const std::vector<IOAudioStream*>& audioStreams() const { return streams_; }
    // The stream of `direction` whose channels hold `channelID`, or null.
    IOAudioStream* getAudioStream(IOAudioStreamDirection direction, UInt32 channelID) const;
    // Publishes every stream's starting channel again after the driver renumbered them.
    virtual void updateChannelNumbers();
    // Keeps a reference to the control; kIOReturnBadArgument for null.
    virtual IOReturn addDefaultAudioControl(IOAudioControl* control);
    virtual IOReturn removeDefaultAudioControl(IOAudioControl* control);
    const std::vector<IOAudioControl*>& defaultAudioControls() const { return controls_; }

    // --- Configuration changes ------------------------------------------------------------
    virtual void beginConfigurationChange();
    // Ends the change in progress, if any, and tells the clients (change notification).
    virtual void completeConfigurationChange();
    virtual void cancelConfigurationChange();
    bool configurationChangeInProgress() const { return configurationChangeInProgress_; }
    int begunConfigurationChanges() const { return begunChanges_; }
    int completedConfigurationChanges() const { return completedChanges_; }

    // --- Clients --------------------------------------------------------------------------
    // Passes `type` (IOAudioEngineNotification) to every user client.
    virtual void sendNotification(UInt32 notificationType);
    virtual void sendFormatChangeNotification(IOAudioStream* audioStream);
    // The audio system opens a connection: createUserClient, attach and start it under the
    // engine, addUserClient. Simulated threads.
    IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type,
                           OSDictionary* properties, IOUserClient** handler) override;
    IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type,
                           IOUserClient** handler) override;
    // A new client object for one connection (retained for the caller).
    virtual IOReturn createUserClient(task_t task, void* securityID, UInt32 type,
                                      IOAudioEngineUserClient** newUserClient);
    virtual IOReturn createUserClient(task_t task, void* securityID, UInt32 type,
                                      IOAudioEngineUserClient** newUserClient,
                                      OSDictionary* properties);
    virtual IOReturn addUserClient(IOAudioEngineUserClient* newUserClient);
    virtual IOReturn removeUserClient(IOAudioEngineUserClient* userClient);
    // Tells every client that the engine goes away, stops and detaches those attached here,
    // and forgets them all.
    virtual IOReturn detachUserClients();
    // A client starts or stops its I/O; the first active client starts the engine and the
    // last one stops it.
    virtual IOReturn startClient(IOAudioEngineUserClient* userClient);
    virtual IOReturn stopClient(IOAudioEngineUserClient* userClient);
    virtual IOReturn incrementActiveUserClients();
    virtual IOReturn decrementActiveUserClients();
    // A client closed its connection: it stops (when active) and is removed.
    virtual void clientClosed(IOAudioEngineUserClient* client);
    UInt32 getNumActiveUserClients() const { return numActiveUserClients; }

protected:
    void free() override;

    IOAudioDevice* audioDevice = nullptr;
    IOCommandGate* commandGate = nullptr;
    IOAudioEngineState state = kIOAudioEngineStopped;
    IOAudioSampleRate sampleRate{};
    UInt32 numSampleFramesPerBuffer = 0;
    UInt32 inputSampleOffset = 0;
    UInt32 outputSampleOffset = 0;
    UInt32 inputSampleLatency = 0;
    UInt32 outputSampleLatency = 0;
    IOAudioEngineStatus status{};
    UInt32 statusGeneration = 0;
    UInt32 numActiveUserClients = 0;

private:
    // Opens the fence after a successful hardware start; closes it and waits until no I/O is
    // left inside before the hardware stops.
    void openIOFence();
    void closeIOFence();
    IOReturn startHardware();

    std::string description_;
    bool runEraseHead_ = false;
    bool configurationChangeInProgress_ = false;
    int begunChanges_ = 0;
    int completedChanges_ = 0;
    std::vector<IOAudioStream*> streams_;
    std::vector<IOAudioControl*> controls_;
    std::vector<IOAudioEngineUserClient*> userClients_;
    std::atomic<bool> ioEnabled_{false};
    std::atomic<UInt32> ioInProgress_{0};
};
