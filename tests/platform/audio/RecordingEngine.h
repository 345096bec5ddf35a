// An engine without hardware that records what the family asks of it: hardware starts and
// stops, format changes (and whether to accept them), conversion calls, and a current frame
// the test sets.
#pragma once

#include "platform/audio/IOAudioEngine.h"

#include <vector>

namespace audio_test {

struct ConversionCall {
    bool output;
    UInt32 first;
    UInt32 frames;
};

class RecordingEngine : public IOAudioEngine {
    OSDeclareDefaultStructors(RecordingEngine)

public:
    IOReturn performAudioEngineStart() override {
        ++starts;
        return start_result;
    }
    IOReturn performAudioEngineStop() override {
        ++stops;
        return kIOReturnSuccess;
    }
    UInt32 getCurrentSampleFrame() override { return current_frame; }
    IOReturn performFormatChange(IOAudioStream*, const IOAudioStreamFormat* format,
                                 const IOAudioSampleRate* rate) override {
        ++format_changes;
        last_rate = rate != nullptr ? rate->whole : 0;
        last_format_channels = format != nullptr ? format->fNumChannels : 0;
        return format_result;
    }
    IOReturn clipOutputSamples(const void*, void*, UInt32 first, UInt32 frames,
                               const IOAudioStreamFormat*, IOAudioStream*) override {
        calls.push_back({true, first, frames});
        return kIOReturnSuccess;
    }
    IOReturn convertInputSamples(const void*, void* dest, UInt32 first, UInt32 frames,
                                 const IOAudioStreamFormat* format, IOAudioStream*) override {
        calls.push_back({false, first, frames});
        // Marks each converted frame with its engine frame number.
        float* out = static_cast<float*>(dest);
        for (UInt32 f = 0; f < frames; ++f) {
            for (UInt32 c = 0; c < format->fNumChannels; ++c) {
                out[f * format->fNumChannels + c] = static_cast<float>(first + f);
            }
        }
        return kIOReturnSuccess;
    }

    int starts = 0;
    int stops = 0;
    int format_changes = 0;
    UInt32 last_rate = 0;
    UInt32 last_format_channels = 0;
    IOReturn start_result = kIOReturnSuccess;
    IOReturn format_result = kIOReturnSuccess;
    UInt32 current_frame = 0;
    std::vector<ConversionCall> calls;
};

} // namespace audio_test
