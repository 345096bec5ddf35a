/*
 * Holds a stream's formats and buffers and moves Float32 samples between a client's buffer and the
 * engine's circular buffer. Both I/O calls first pass ioFrames, which checks the stream's state
 * and then the request, and afterwards split the request where the engine buffer wraps. The
 * conversion itself is the engine's work: output is added into the mix buffer and then clipped
 * into the sample buffer, input is converted straight into the client's samples. I/O therefore
 * needs a format and buffers set beforehand, and it uses the buffer passed in, not the client
 * list.
 */
#include "platform/audio/IOAudioStream.h"

#include "platform/audio/IOAudioEngine.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

OSDefineMetaClassAndStructors(IOAudioStream, IOService)

    namespace {

    // The driver tag is left out, so a request that differs from an entry only in its tag still
    // matches, and setFormat then stores the request's own tag.
    bool SameLayout(const IOAudioStreamFormat& a, const IOAudioStreamFormat& b) {
        return a.fNumChannels == b.fNumChannels && a.fSampleFormat == b.fSampleFormat &&
               a.fNumericRepresentation == b.fNumericRepresentation && a.fBitDepth == b.fBitDepth &&
               a.fBitWidth == b.fBitWidth && a.fAlignment == b.fAlignment &&
               a.fByteOrder == b.fByteOrder && a.fIsMixable == b.fIsMixable;
    }

    // Rates compare as 64-bit fixed point: whole part above the fraction.
    uint64_t RateValue(const IOAudioSampleRate& rate) {
        // Widening before the shift keeps the whole part. A rate of 44100 with fraction 0x80000000
        // (44100.5 Hz) thus sorts between 44100 and 44101.
        return uint64_t{rate.whole} << 32 | rate.fraction;
    }

} // namespace

bool IOAudioStream::initWithAudioEngine(IOAudioEngine* engine, IOAudioStreamDirection dir,
                                        UInt32 startChannelID, const char* streamDescription,
                                        OSDictionary* properties) {
    if (engine == nullptr || !IOService::init(properties)) {
        return false;
    }
    audioEngine = engine;
    direction = dir;
    startingChannelID = startChannelID;
    description_ = streamDescription != nullptr ? streamDescription : "";
    if (!description_.empty()) {
        setName(description_.c_str());
    }
    setProperty(kIOAudioStreamStartingChannelIDKey, startChannelID, 32);
    return true;
}

void IOAudioStream::stop(IOService* provider) {
    // Only the pointers are forgotten here; the records belong to the user clients that registered
    // them.
    clients_.clear();
    IOService::stop(provider);
}

void IOAudioStream::free() {
    clients_.clear();
    IOService::free();
}

void IOAudioStream::setSampleBuffer(void* buffer, UInt32 size) {
    sampleBuffer = buffer;
    // A null buffer forces the size to 0, so a non-zero size always comes with a usable pointer.
    sampleBufferSize = buffer != nullptr ? size : 0;
}

void IOAudioStream::setMixBuffer(void* buffer, UInt32 size) {
    mixBuffer = buffer;
    mixBufferSize = buffer != nullptr ? size : 0;
}

void IOAudioStream::clearSampleBuffer() {
    if (sampleBuffer != nullptr && sampleBufferSize != 0) {
        std::memset(sampleBuffer, 0, sampleBufferSize);
    }
    if (mixBuffer != nullptr && mixBufferSize != 0) {
        // All-zero bytes are 0.0 in Float32, so this leaves silence for the next client to add to.
        std::memset(mixBuffer, 0, mixBufferSize);
    }
}

void IOAudioStream::addAvailableFormat(const IOAudioStreamFormat* newFormat,
                                       const IOAudioSampleRate* minimumRate,
                                       const IOAudioSampleRate* maximumRate) {
    if (newFormat == nullptr || minimumRate == nullptr || maximumRate == nullptr) {
        return;
    }
    // The format and rates are copied, so the caller's structures may go away. An entry whose
    // minimum exceeds its maximum never matches.
    formats_.push_back(AvailableFormat{*newFormat, *minimumRate, *maximumRate});
}

void IOAudioStream::clearAvailableFormats() {
    formats_.clear();
}

bool IOAudioStream::formatIsAvailable(const IOAudioStreamFormat& candidate,
                                      const IOAudioSampleRate& rate) const {
    const uint64_t value = RateValue(rate);
    return std::any_of(formats_.begin(), formats_.end(), [&](const AvailableFormat& f) {
        // Both ends of the range are inclusive, so a fixed-rate format is an entry with equal
        // minimum and maximum.
        return SameLayout(f.format, candidate) && RateValue(f.minimumRate) <= value &&
               value <= RateValue(f.maximumRate);
    });
}

IOReturn IOAudioStream::setFormat(const IOAudioStreamFormat* newFormat, bool callDriver) {
    if (newFormat == nullptr || audioEngine == nullptr) {
        return kIOReturnBadArgument;
    }
    const IOAudioSampleRate* rate = audioEngine->getSampleRate();
    // The check uses the engine's present rate, so a format listed only for other rates is
    // refused.
    if (rate == nullptr || !formatIsAvailable(*newFormat, *rate)) {
        return kIOReturnBadArgument;
    }
    if (callDriver) {
        const IOReturn result = audioEngine->performFormatChange(this, newFormat, nullptr);
        if (result != kIOReturnSuccess) {
            return result;
        }
    }
    // The format is stored before the notification goes out, so a client that calls getFormat in
    // response sees the new one.
    format = *newFormat;
    audioEngine->sendFormatChangeNotification(this);
    return kIOReturnSuccess;
}

void IOAudioStream::setTerminalType(UInt32 terminalType) {
    terminalType_ = terminalType;
    setProperty("IOAudioStreamTerminalType", terminalType, 32);
}

void IOAudioStream::setStreamAvailable(bool available) {
    available_ = available;
}

std::string IOAudioStream::channelName(UInt32 channel) const {
    if (audioEngine == nullptr) {
        return {};
    }
    const auto* names =
        OSDynamicCast(OSDictionary, audioEngine->getProperty(kIOAudioEngineChannelNamesKey));
    if (names == nullptr) {
        return {};
    }
    char key[32];
    // Channel 1 of an input stream starting at 3 gives "InputChannel4". The longest key,
    // "OutputChannel" plus ten digits and the terminator, takes 24 bytes and fits.
    std::snprintf(key, sizeof(key), "%sChannel%u",
                  direction == kIOAudioStreamDirectionInput ? "Input" : "Output",
                  startingChannelID + channel);
    const auto* name = OSDynamicCast(OSString, names->getObject(key));
    return name != nullptr ? name->getCStringNoCopy() : std::string{};
}

IOReturn IOAudioStream::addClient(IOAudioClientBuffer* clientBuffer) {
    if (clientBuffer == nullptr || clientBuffer->audioStream != this) {
        return kIOReturnBadArgument;
    }
    // Adding the same record twice succeeds but keeps one entry, so getNumClients counts it once
    // and one removeClient is enough.
    if (std::find(clients_.begin(), clients_.end(), clientBuffer) == clients_.end()) {
        clients_.push_back(clientBuffer);
    }
    return kIOReturnSuccess;
}

void IOAudioStream::removeClient(IOAudioClientBuffer* clientBuffer) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), clientBuffer), clients_.end());
}

// The result is set ahead of each group of checks: not ready while the stream's own state is
// tested, bad argument while the request is tested. A return of 0 therefore always comes with a
// failure code.
UInt32 IOAudioStream::ioFrames(IOAudioClientBuffer* clientBuffer, UInt32 firstFrame, UInt32 frames,
                               IOReturn* result) const {
    *result = kIOReturnNotReady;
    if (audioEngine == nullptr || !available_ || format.fNumChannels == 0) {
        return 0;
    }
    const UInt32 bufferFrames = audioEngine->getNumSampleFramesPerBuffer();
    // Computed in 64 bits because the product of frames, channels and sample size could wrap in 32
    // bits and pass the size checks below.
    const uint64_t engineBytes = uint64_t{bufferFrames} * format.fNumChannels * sizeof(float);
    if (bufferFrames == 0 || sampleBuffer == nullptr) {
        return 0;
    }
    // Output measures the mix buffer, the one written here; its sample buffer need only be
    // non-null and may have size 0. Input measures the sample buffer.
    if (direction == kIOAudioStreamDirectionOutput
            ? mixBuffer == nullptr || mixBufferSize < engineBytes
            : sampleBufferSize < engineBytes) {
        return 0;
    }
    *result = kIOReturnBadArgument;
    // The client's size is checked against the current format on each call, since the channel
    // count may have changed after registration. Limiting frames to one engine buffer means a
    // request wraps at most once.
    if (clientBuffer == nullptr || clientBuffer->samples == nullptr ||
        clientBuffer->bytes < uint64_t{frames} * format.fNumChannels * sizeof(float) ||
        firstFrame >= bufferFrames || frames > bufferFrames) {
        return 0;
    }
    *result = kIOReturnSuccess;
    return bufferFrames;
}

IOReturn IOAudioStream::processOutputSamples(IOAudioClientBuffer* clientBuffer, UInt32 firstFrame,
                                             UInt32 frames) {
    IOReturn result;
    const UInt32 bufferFrames = ioFrames(clientBuffer, firstFrame, frames, &result);
    // Zero frames passes on the code from ioFrames; a ready stream of the wrong direction is a bad
    // argument.
    if (bufferFrames == 0 || direction != kIOAudioStreamDirectionOutput) {
        return bufferFrames == 0 ? result : kIOReturnBadArgument;
    }
    const UInt32 channels = format.fNumChannels;
    float* mix = static_cast<float*>(mixBuffer);
    const float* source = clientBuffer->samples;
    // The part up to the buffer's end, then the rest from frame 0.
    const UInt32 firstPart = std::min(frames, bufferFrames - firstFrame);
    // With a 512-frame buffer, 32 frames from frame 500 become {500, 12} and {0, 20}. Without a
    // wrap the second part has count 0 and is skipped.
    const UInt32 parts[2][2] = {{firstFrame, firstPart}, {0, frames - firstPart}};
    for (const auto& part : parts) {
        const UInt32 start = part[0];
        const UInt32 count = part[1];
        if (count == 0) {
            continue;
        }
        float* into = mix + uint64_t{start} * channels;
        // Samples are added, not stored, so several clients can share these frames; the old
        // contents must have been erased before the cycle's first client.
        for (uint64_t i = 0; i < uint64_t{count} * channels; ++i) {
            into[i] += source[i];
        }
        // The source runs on across the wrap, while the mix position jumps back to frame 0.
        source += uint64_t{count} * channels;
        // Clipping follows each client's addition, so the last client's pass converts the complete
        // sum. A failure in the first part leaves the second part unmixed.
        result =
            audioEngine->clipOutputSamples(mixBuffer, sampleBuffer, start, count, &format, this);
        if (result != kIOReturnSuccess) {
            return result;
        }
    }
    return kIOReturnSuccess;
}

IOReturn IOAudioStream::readInputSamples(IOAudioClientBuffer* clientBuffer, UInt32 firstFrame,
                                         UInt32 frames) {
    IOReturn result;
    const UInt32 bufferFrames = ioFrames(clientBuffer, firstFrame, frames, &result);
    if (bufferFrames == 0 || direction != kIOAudioStreamDirectionInput) {
        return bufferFrames == 0 ? result : kIOReturnBadArgument;
    }
    const UInt32 firstPart = std::min(frames, bufferFrames - firstFrame);
    result = audioEngine->convertInputSamples(sampleBuffer, clientBuffer->samples, firstFrame,
                                              firstPart, &format, this);
    // When nothing wraps, the first conversion is the whole job and its result is returned,
    // success or not.
    if (result != kIOReturnSuccess || firstPart == frames) {
        return result;
    }
    // The remaining frames come from engine frame 0 but go right behind the first part in the
    // client's buffer, offset by frames times channels.
    float* rest = clientBuffer->samples + uint64_t{firstPart} * format.fNumChannels;
    return audioEngine->convertInputSamples(sampleBuffer, rest, 0, frames - firstPart, &format,
                                            this);
}
