// One stream of an audio engine: a direction, a run of consecutive channel numbers, the formats
// it can take and the one it has, the engine-side sample buffer the hardware reads or writes,
// and (output) the Float32 mix buffer the audio system mixes its clients into.
//
// Output: the audio system adds each client's samples into the mix buffer and the engine's
// clipOutputSamples turns the mixed frames into the hardware's format in the sample buffer.
// Input: the engine's convertInputSamples turns sample-buffer frames into the client's Float32
// samples. Both buffers hold the engine's whole buffer (getNumSampleFramesPerBuffer frames),
// interleaved, indexed by engine frame; the I/O calls below split at its end.
//
// Threads: set-up and formats on the engine's work loop; processOutputSamples and
// readInputSamples in the audio I/O context (inline events), inside the engine's I/O fence.
#pragma once

#include "platform/audio/IOAudioTypes.h"
#include "platform/kernel/IOService.h"

#include <string>
#include <vector>

class IOAudioEngine;
class IOAudioEngineUserClient;
class IOAudioStream;

// A client's buffer for one stream, as registered by the audio system: Float32 samples,
// interleaved with the stream's channel count, `bytes` long. Its frames follow from the stream's
// current format, so a format change never lets I/O run past its end.
struct IOAudioClientBuffer {
    IOAudioEngineUserClient* userClient;
    IOAudioStream* audioStream;
    float* samples;
    UInt32 bytes;
    UInt32 bufferSetID;
};

class IOAudioStream : public IOService {
    OSDeclareDefaultStructors(IOAudioStream)

public:
    // One format the stream can take over a range of sample rates.
    struct AvailableFormat {
        IOAudioStreamFormat format;
        IOAudioSampleRate minimumRate;
        IOAudioSampleRate maximumRate;
    };

    // A stream of `engine` (not retained: the engine owns its streams) with channels numbered
    // from `startChannelID`. False for a null engine. Work loop.
    virtual bool initWithAudioEngine(IOAudioEngine* engine, IOAudioStreamDirection direction,
                                     UInt32 startChannelID, const char* streamDescription = nullptr,
                                     OSDictionary* properties = nullptr);
    void stop(IOService* provider) override;

    IOAudioEngine* getAudioEngine() const { return audioEngine; }
    IOAudioStreamDirection getDirection() const { return direction; }
    UInt32 getStartingChannelID() const { return startingChannelID; }
    const std::string& getStreamDescription() const { return description_; }

    // Buffers: not owned; the driver keeps them alive while they are set. A size of 0 says the
    // buffer is not plain sample memory (clearSampleBuffer leaves it alone).
    virtual void setSampleBuffer(void* buffer, UInt32 size);
    void* getSampleBuffer() const { return sampleBuffer; }
    UInt32 getSampleBufferSize() const { return sampleBufferSize; }
    virtual void setMixBuffer(void* buffer, UInt32 size);
    void* getMixBuffer() const { return mixBuffer; }
    UInt32 getMixBufferSize() const { return mixBufferSize; }
    // Zeroes the sample and the mix buffer, each when its size is not 0.
    virtual void clearSampleBuffer();

    // Formats. A format is available when one entry has the same layout (every field but the
    // driver tag) and a rate range that holds the rate asked for.
    virtual void addAvailableFormat(const IOAudioStreamFormat* format,
                                    const IOAudioSampleRate* minimumRate,
                                    const IOAudioSampleRate* maximumRate);
    virtual void clearAvailableFormats();
    UInt32 getNumAvailableFormats() const { return static_cast<UInt32>(formats_.size()); }
    const std::vector<AvailableFormat>& availableFormats() const { return formats_; }
    bool formatIsAvailable(const IOAudioStreamFormat& format, const IOAudioSampleRate& rate) const;

    // Makes `format` current. kIOReturnBadArgument for null or a format not available at the
    // engine's rate. With `callDriver` the engine's performFormatChange(this, format, null)
    // decides first and a failure leaves the current format as it was; the engine's clients
    // then hear of the change. Work loop.
    virtual IOReturn setFormat(const IOAudioStreamFormat* format, bool callDriver = true);
    const IOAudioStreamFormat* getFormat() const { return &format; }
    // Channels of the current format; 0 before a format is set.
    UInt32 getMaxNumChannels() const { return format.fNumChannels; }

    void setTerminalType(UInt32 terminalType);
    UInt32 getTerminalType() const { return terminalType_; }

    // Unavailable streams take no part in I/O; new streams are available.
    void setStreamAvailable(bool available);
    bool getStreamAvailable() const { return available_; }

    // Name of channel `channel` (0-based within the stream) from the engine's channel-name
    // property ("InputChannel%u" / "OutputChannel%u" by channel number); empty when it has none.
    std::string channelName(UInt32 channel) const;

    // The audio system's client buffers. addClient keeps the record pointer until removeClient;
    // kIOReturnBadArgument for null or a buffer of another stream.
    virtual IOReturn addClient(IOAudioClientBuffer* clientBuffer);
    virtual void removeClient(IOAudioClientBuffer* clientBuffer);
    UInt32 getNumClients() const { return static_cast<UInt32>(clients_.size()); }

    // Audio I/O context. Output: adds `frames` frames of the client buffer into the mix buffer
    // from engine frame `firstFrame` on and clips them; input: converts `frames` frames from
    // engine frame `firstFrame` on into the client buffer. Either splits at the buffer's end.
    // kIOReturnBadArgument when the client buffer is shorter than `frames` or the frame lies
    // outside the engine buffer; kIOReturnNotReady without buffers, format or availability.
    virtual IOReturn processOutputSamples(IOAudioClientBuffer* clientBuffer, UInt32 firstFrame,
                                          UInt32 frames);
    virtual IOReturn readInputSamples(IOAudioClientBuffer* clientBuffer, UInt32 firstFrame,
                                      UInt32 frames);

protected:
    void free() override;

    IOAudioEngine* audioEngine = nullptr;
    IOAudioStreamDirection direction = kIOAudioStreamDirectionOutput;
    UInt32 startingChannelID = 0;
    IOAudioStreamFormat format{};
    void* sampleBuffer = nullptr;
    UInt32 sampleBufferSize = 0;
    void* mixBuffer = nullptr;
    UInt32 mixBufferSize = 0;

private:
    // The number of engine frames the I/O may address, or 0 when the stream cannot do I/O.
    UInt32 ioFrames(IOAudioClientBuffer* clientBuffer, UInt32 firstFrame, UInt32 frames,
                    IOReturn* result) const;

    std::string description_;
    std::vector<AvailableFormat> formats_;
    std::vector<IOAudioClientBuffer*> clients_;
    UInt32 terminalType_ = 0;
    bool available_ = true;
};
