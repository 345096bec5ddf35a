// OlbinFirewireAudioEngine: the driver's one audio engine, created by the bus manager with the
// first device and removed with the last. Its streams mirror the driver's isochronous streams
// (an input stream per receive stream, an output stream per send stream, channels numbered
// from 1 in stream order) and are rebuilt inside every streaming restart (RemoveStreams when
// streaming stops, CreateStreams at the end of the restart), each rebuild one configuration
// change. It owns the buffers samples pass through: a signed 32-bit input buffer per receive
// stream (the receive engine writes it) and a Float32 mix buffer per send stream; output
// samples go straight into the send streams' data-packet payloads.
//
// Geometry, in frames: the engine buffer holds frames per packet x send groups x send packets
// per group; the offsets are the restart's engine offsets (in packets) times frames per packet.
//
// Threads: the bus manager's work loop (the audio family's requests run on the same gate),
// except the conversions and getCurrentSampleFrame, which run in the audio I/O context with
// no lock (OlbinFirewireAudioEngineIO.cpp).
//
// The implementation is split by job: OlbinFirewireAudioEngine.cpp (life, settings and
// latencies, format changes, start and stop, traced family calls, user clients),
// OlbinFirewireAudioEngineStreams.cpp (the rebuild, buffers, clock selector) and
// OlbinFirewireAudioEngineIO.cpp (conversions, position, payload clearing).
#pragma once

#include "kext/VorlStreamStruct.h"
#include "platform/audio/IOAudioEngine.h"

class IOAudioControl;
class IOAudioSelectorControl;
class OlbinFirewire;
class OlbinFirewireAudioStream;

class OlbinFirewireAudioEngine : public IOAudioEngine {
    OSDeclareDefaultStructors(OlbinFirewireAudioEngine)

public:
    // No selector or stream exists yet after init; `owner` is the bus manager (not retained:
    // the manager outlives its engine). False for a null owner.
    virtual bool init(OSDictionary* properties, OlbinFirewire* owner);

    // ^IOService
    bool willTerminate(IOService* provider, IOOptionBits options) override;
    void stop(IOService* provider) override;
    bool terminate(IOOptionBits options = 0) override;
    void detach(IOService* provider) override;
    IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;

    // ^IOAudioEngine
    bool initHardware(IOService* provider) override;
    void resetStatusBuffer() override;
    void clearAllSampleBuffers() override;
    IOAudioEngineState getState() const override;
    IOAudioEngineState setState(IOAudioEngineState newState) override;
    const IOAudioSampleRate* getSampleRate() override;
    void setSampleRate(const IOAudioSampleRate* newSampleRate) override;
    IOReturn startAudioEngine() override;
    IOReturn stopAudioEngine() override;
    IOReturn pauseAudioEngine() override;
    IOReturn resumeAudioEngine() override;
    // Start: every buffer and position cleared and every stream's position invalid, so the
    // streams place themselves again (the timing reference's first SYT packet after lock is
    // frame 0 and the first time stamp); engine_running set. Stop: engine_running cleared, the
    // zero time forgotten, the send payloads' audio silenced (MIDI kept).
    IOReturn performAudioEngineStart() override;
    IOReturn performAudioEngineStop() override;
    // Receive stream 0's position, output offset behind; 0 when it has no audio channels.
    // Audio I/O context.
    UInt32 getCurrentSampleFrame() override;
    // Audio I/O context; OlbinFirewireAudioEngineIO.cpp says how.
    IOReturn eraseOutputSamples(const void* mixBuf, void* sampleBuf, UInt32 firstSampleFrame,
                                UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                                IOAudioStream* audioStream) override;
    IOReturn clipOutputSamples(const void* mixBuf, void* sampleBuf, UInt32 firstSampleFrame,
                               UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                               IOAudioStream* audioStream) override;
    IOReturn convertInputSamples(const void* sampleBuf, void* destBuf, UInt32 firstSampleFrame,
                                 UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                                 IOAudioStream* audioStream) override;
    // A stream's new format must keep its driver stream's channel count (kIOReturnBadArgument).
    // A new rate on the rate table and in the supported mask becomes the requested rate (the
    // clients hear of it); any other rate changes nothing. Either way a restart is requested;
    // the answer is 0.
    IOReturn performFormatChange(IOAudioStream* audioStream, const IOAudioStreamFormat* newFormat,
                                 const IOAudioSampleRate* newSampleRate) override;
    void beginConfigurationChange() override;
    void completeConfigurationChange() override;
    void cancelConfigurationChange() override;
    void sendNotification(UInt32 notificationType) override;
    void sendFormatChangeNotification(IOAudioStream* audioStream) override;
    IOReturn createUserClient(task_t task, void* securityID, UInt32 type,
                              IOAudioEngineUserClient** newUserClient) override;
    IOReturn createUserClient(task_t task, void* securityID, UInt32 type,
                              IOAudioEngineUserClient** newUserClient,
                              OSDictionary* properties) override;
    IOReturn addUserClient(IOAudioEngineUserClient* newUserClient) override;
    IOReturn removeUserClient(IOAudioEngineUserClient* userClient) override;
    IOReturn detachUserClients() override;
    IOReturn startClient(IOAudioEngineUserClient* userClient) override;
    IOReturn stopClient(IOAudioEngineUserClient* userClient) override;
    IOReturn incrementActiveUserClients() override;
    IOReturn decrementActiveUserClients() override;
    void clientClosed(IOAudioEngineUserClient* client) override;
    void detachAudioStreams() override;

    // Description, rate, frames per packet, buffer length and offsets from the bus manager's
    // current settings, then the latencies.
    void updateAudioEngineSettings();
    // Input: the user's input frames + the master's input latency. Output: 29, 59 or 119 frames
    // by rate (up to 48, 96, 192 kHz) + the user's output frames + the master's output latency.
    void updateSampleLatencies();
    // updateSampleLatencies, then tells the clients (change notification).
    void UpdateReportedLatency();
    // End of StopStreaming: begins the configuration change the restart completes.
    void RemoveStreams();
    // End of a restart: rebuilds the selector and the streams for the current settings (see
    // OlbinFirewireAudioEngineStreams.cpp), then resumes the engine and completes the change,
    // also after a failure part way.
    void CreateStreams();
    // The engine stream of `direction` and driver stream `index`, or null.
    OlbinFirewireAudioStream* getStreamForID(IOAudioStreamDirection direction,
                                             uint32_t index) const;
    // The clock selector's handler: the target must be the bus manager, which selects the
    // source of the selector value's rank in its source mask. 0 for any other target.
    static IOReturn ClockSourceChangeHandler(OSObject* target, IOAudioControl* control,
                                             SInt32 oldValue, SInt32 newValue);

    OlbinFirewire* Owner() const { return owner; }
    IOAudioSelectorControl* ClockSelector() const { return clock_selector; }

protected:
    void free() override;

private:
    using IOAudioEngine::init;

    // Frees all sixteen stream buffers.
    void FreeStreamBuffers();
    // The stream of one driver stream, created or reused; false ends the build.
    bool createNewAudioStream(IOAudioStreamDirection direction, _VORL_STREAM_STRUCT* stream,
                              uint32_t firstChannel);
    // Step 2 of the rebuild.
    void UpdateClockSelector();
    // Steps 4 to 7 of the rebuild; false where the build stopped.
    bool BuildStreams();
    // The buffer of one driver stream, at least `bytes` long and 32-byte aligned, reusing the
    // one it has; null when allocation failed.
    void* EnsureBuffer(bool input, uint32_t index, uint32_t bytes);
    // Silences the audio quadlets of every payload of the send streams (MIDI kept).
    void ZeroSendPayloadAudio();

public:
    // Fields in the order the driver's records give them. Work loop, except what the audio I/O
    // context reads (geometry, the buffers and the stream records they point into).
    OlbinFirewire* owner;
    uint32_t buffer_frames;
    uint32_t frames_per_packet;
    uint32_t input_offset_frames;
    uint32_t output_offset_frames;
    // At most kMaxStreams each (the manager's stream counts, checked where CreateStreams copies
    // them).
    uint32_t input_stream_count;
    uint32_t output_stream_count;
    uint32_t output_buffer_sizes[kMaxStreams];
    float* output_buffers[kMaxStreams];
    uint32_t input_buffer_sizes[kMaxStreams];
    int32_t* input_buffers[kMaxStreams];
    OlbinFirewireAudioStream* input_streams[kMaxStreams];  // kept across rebuilds
    OlbinFirewireAudioStream* output_streams[kMaxStreams]; // kept across rebuilds
    IOAudioSelectorControl* clock_selector;                // created once
};
