// IOAudioEngine: geometry, time stamps, the erase head, conversions, formats, streams and
// controls.
#include "platform/audio/IOAudioControl.h"
#include "platform/audio/IOAudioEngine.h"
#include "platform/audio/IOAudioStream.h"
#include "platform/kernel/KernTime.h"

#include <algorithm>
#include <cstring>

// --- Rate and geometry -----------------------------------------------------------------------

void IOAudioEngine::setSampleRate(const IOAudioSampleRate* newSampleRate) {
    // A null rate leaves the current one in place.
    if (newSampleRate == nullptr) {
        return;
    }
    sampleRate = *newSampleRate;
    // Only the whole part goes into the property; getSampleRate gives the complete value.
    setProperty("IOAudioEngineSampleRate", sampleRate.whole, 32);
}

const IOAudioSampleRate* IOAudioEngine::getSampleRate() {
    // Points at the live member, so a later setSampleRate changes what the caller sees through it.
    return &sampleRate;
}

void IOAudioEngine::setNumSampleFramesPerBuffer(UInt32 numSampleFrames) {
    // Every frame index in the ring is taken against this length. While it is 0, performErase does
    // nothing and eraseOutputSamples refuses its arguments.
    numSampleFramesPerBuffer = numSampleFrames;
    setProperty("IOAudioEngineNumSampleFramesPerBuffer", numSampleFrames, 32);
}

void IOAudioEngine::setInputSampleOffset(UInt32 numSamples) {
    inputSampleOffset = numSamples;
    setProperty("IOAudioEngineInputSampleOffset", numSamples, 32);
}

void IOAudioEngine::setOutputSampleOffset(UInt32 numSamples) {
    outputSampleOffset = numSamples;
    setProperty("IOAudioEngineOutputSampleOffset", numSamples, 32);
}

void IOAudioEngine::setInputSampleLatency(UInt32 numSamples) {
    inputSampleLatency = numSamples;
    setProperty("IOAudioEngineInputSampleLatency", numSamples, 32);
}

void IOAudioEngine::setOutputSampleLatency(UInt32 numSamples) {
    outputSampleLatency = numSamples;
    setProperty("IOAudioEngineOutputSampleLatency", numSamples, 32);
}

// --- Position --------------------------------------------------------------------------------

void IOAudioEngine::takeTimeStamp(bool incrementLoopCount, AbsoluteTime* timestamp) {
    // The caller's time wins, since a completion handler may know when the wrap really happened;
    // mach_absolute_time is the fallback.
    const AbsoluteTime when = timestamp != nullptr ? *timestamp : mach_absolute_time();
    // With false the count stays as it is and only the time of frame 0 moves, which suits the
    // first stamp after resetStatusBuffer: the count remains 0 until the first real wrap.
    if (incrementLoopCount) {
        ++status.fCurrentLoopCount;
    }
    status.fLastLoopTime = when;
}

void IOAudioEngine::resetStatusBuffer() {
    status.fCurrentLoopCount = 0;
    status.fLastLoopTime = 0;
    status.fEraseHeadSampleFrame = 0;
    // A reader that sees loop count 0 cannot tell a new run from an old one by the count alone;
    // the changed generation tells it.
    ++statusGeneration;
}

UInt32 IOAudioEngine::getCurrentSampleFrame() {
    // With this default the erase head, which also starts at 0, never moves, so a driver must
    // override this for performErase to clear anything.
    return 0;
}

void IOAudioEngine::setRunEraseHead(bool runEraseHead) {
    runEraseHead_ = runEraseHead;
}

void IOAudioEngine::performErase() {
    const UInt32 bufferFrames = numSampleFramesPerBuffer;
    if (!runEraseHead_ || bufferFrames == 0) {
        return;
    }
    // Both positions are reduced to the ring, so an index equal to the buffer length counts as
    // frame 0 and the lengths computed below stay within the buffer.
    const UInt32 head = status.fEraseHeadSampleFrame % bufferFrames;
    const UInt32 current = getCurrentSampleFrame() % bufferFrames;
    // Equal positions mean no frames are due, so a repeated call at the same position costs
    // nothing.
    if (head == current) {
        return;
    }
    for (IOAudioStream* stream : streams_) {
        if (stream->getDirection() != kIOAudioStreamDirectionOutput ||
            stream->getMixBuffer() == nullptr || !stream->getStreamAvailable()) {
            continue;
        }
        const IOAudioStreamFormat* format = stream->getFormat();
        // The span runs from head up to but not including current. With 512 frames, head 100 and
        // current 300, it is 200 frames from frame 100.
        if (current > head) {
            eraseOutputSamples(stream->getMixBuffer(), stream->getSampleBuffer(), head,
                               current - head, format, stream);
        } else {
            // The span wraps, so it is cleared in two pieces because eraseOutputSamples rejects a
            // range past the end. With 512 frames, head 480 and current 32, this clears frames 480
            // to 511 and the next call clears 0 to 31.
            eraseOutputSamples(stream->getMixBuffer(), stream->getSampleBuffer(), head,
                               bufferFrames - head, format, stream);
            // When current is 0 the first piece already reached the end of the ring and nothing is
            // left at its start.
            if (current != 0) {
                eraseOutputSamples(stream->getMixBuffer(), stream->getSampleBuffer(), 0, current,
                                   format, stream);
            }
        }
    }
    // Moved once, after the loop, so that every output stream is cleared over the same span.
    status.fEraseHeadSampleFrame = current;
}

// --- Conversions -----------------------------------------------------------------------------

IOReturn IOAudioEngine::eraseOutputSamples(const void* mixBuf, void* sampleBuf,
                                           UInt32 firstSampleFrame, UInt32 numSampleFrames,
                                           const IOAudioStreamFormat* streamFormat,
                                           IOAudioStream* audioStream) {
    // The sum is made in 64 bits: in 32 bits, a first frame of 0xFFFFFFFF plus 2 frames would wrap
    // to 1 and pass the check. A range ending exactly at the buffer length is allowed.
    if (streamFormat == nullptr || numSampleFramesPerBuffer == 0 ||
        uint64_t{firstSampleFrame} + numSampleFrames > numSampleFramesPerBuffer) {
        return kIOReturnBadArgument;
    }
    const uint64_t channels = streamFormat->fNumChannels;
    if (mixBuf != nullptr) {
        // The mix buffer is the audio system's own memory; the engine is allowed to clear it.
        float* mix = const_cast<float*>(static_cast<const float*>(mixBuf));
        // Mix frames are interleaved floats. For 2 channels, frame 480 starts at float 960, and 32
        // frames take 32 * 2 * 4 = 256 bytes.
        std::memset(mix + firstSampleFrame * channels, 0,
                    numSampleFrames * channels * sizeof(float));
    }
    // Without a stream the size of the sample buffer is unknown, so it counts as 0 and only the
    // mix is cleared.
    const UInt32 sampleBytes = audioStream != nullptr ? audioStream->getSampleBufferSize() : 0;
    if (sampleBuf != nullptr && sampleBytes != 0) {
        // The frame size follows from the buffer's size rather than from the format: 4096 bytes
        // over 512 frames give 8 bytes a frame.
        const uint64_t bytesPerFrame = sampleBytes / numSampleFramesPerBuffer;
        std::memset(static_cast<uint8_t*>(sampleBuf) + firstSampleFrame * bytesPerFrame, 0,
                    numSampleFrames * bytesPerFrame);
    }
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::clipOutputSamples(const void*, void*, UInt32, UInt32,
                                          const IOAudioStreamFormat*, IOAudioStream*) {
    return kIOReturnUnsupported;
}

IOReturn IOAudioEngine::convertInputSamples(const void*, void*, UInt32, UInt32,
                                            const IOAudioStreamFormat*, IOAudioStream*) {
    return kIOReturnUnsupported;
}

void IOAudioEngine::clearAllSampleBuffers() {
    for (IOAudioStream* stream : streams_) {
        stream->clearSampleBuffer();
    }
}

// --- Formats ---------------------------------------------------------------------------------

IOReturn IOAudioEngine::performFormatChange(IOAudioStream*, const IOAudioStreamFormat*,
                                            const IOAudioSampleRate*) {
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::requestSampleRate(const IOAudioSampleRate* newSampleRate) {
    if (newSampleRate == nullptr) {
        return kIOReturnBadArgument;
    }
    // This only asks the driver. The sampleRate member is not changed here, so an override that
    // accepts the rate has to call setSampleRate itself.
    return performFormatChange(nullptr, nullptr, newSampleRate);
}

// --- Streams and controls --------------------------------------------------------------------

IOReturn IOAudioEngine::addAudioStream(IOAudioStream* stream) {
    if (stream == nullptr) {
        return kIOReturnBadArgument;
    }
    // Adding a stream twice succeeds without a second attach or reference, which keeps one release
    // per stream in detachAudioStreams correct.
    if (std::find(streams_.begin(), streams_.end(), stream) != streams_.end()) {
        return kIOReturnSuccess;
    }
    if (!stream->attach(this)) {
        return kIOReturnError;
    }
    // A stream that fails to start is detached again, so a failed add leaves it neither attached
    // nor listed.
    if (!stream->start(this)) {
        stream->detach(this);
        return kIOReturnError;
    }
    stream->retain();
    streams_.push_back(stream);
    return kIOReturnSuccess;
}

void IOAudioEngine::detachAudioStreams() {
    std::vector<IOAudioStream*> streams;
    // The list is emptied before any stream is stopped, so code that looks at audioStreams during
    // the teardown finds no stream that is half gone.
    streams.swap(streams_);
    for (IOAudioStream* stream : streams) {
        stream->stop(this);
        stream->detach(this);
        // The engine's own reference goes last, as stop and detach still use the stream.
        stream->release();
    }
}

IOAudioStream* IOAudioEngine::getAudioStream(IOAudioStreamDirection direction,
                                             UInt32 channelID) const {
    for (IOAudioStream* stream : streams_) {
        const UInt32 first = stream->getStartingChannelID();
        // The range is half open and uses the maximum channel count, not that of the current
        // format. A stream starting at channel 1 with at most 2 channels holds 1 and 2, but not 3.
        // If ranges overlap, the stream added first wins.
        if (stream->getDirection() == direction && channelID >= first &&
            channelID < first + stream->getMaxNumChannels()) {
            return stream;
        }
    }
    return nullptr;
}

void IOAudioEngine::updateChannelNumbers() {
    for (IOAudioStream* stream : streams_) {
        stream->setProperty(kIOAudioStreamStartingChannelIDKey, stream->getStartingChannelID(), 32);
    }
}

IOReturn IOAudioEngine::addDefaultAudioControl(IOAudioControl* control) {
    if (control == nullptr) {
        return kIOReturnBadArgument;
    }
    // A control already listed gets no second reference, matching the single release in
    // removeDefaultAudioControl.
    if (std::find(controls_.begin(), controls_.end(), control) == controls_.end()) {
        control->retain();
        controls_.push_back(control);
    }
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::removeDefaultAudioControl(IOAudioControl* control) {
    const auto it = std::find(controls_.begin(), controls_.end(), control);
    // The pointer is only compared until it is found, so null or a control that was never added
    // gives kIOReturnNotFound.
    if (it == controls_.end()) {
        return kIOReturnNotFound;
    }
    // Taken off the list first, because the release may destroy the control.
    controls_.erase(it);
    control->release();
    return kIOReturnSuccess;
}
