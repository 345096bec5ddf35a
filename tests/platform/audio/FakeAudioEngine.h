// An engine with simulated hardware for the audio family's tests. Its hardware plays the
// output sample buffer and records into the input sample buffer at a clock of its own (a rate
// off by a ppm setting): each frame the play position passes is copied to the input buffer
// `loop_delay_frames` later and then cleared, so a frame the audio system writes too late is
// recorded as silence. Time stamps are exact: the first one where frame 0 plays, then one at
// every wrap.
//
// Samples in the sample buffers are 24-bit integers in int32 (x * 2^23, rounded half up).
// The hardware runs as inline events every `tick` of machine time while the engine runs.
#pragma once

#include "platform/audio/IOAudioEngine.h"
#include "platform/audio/IOAudioStream.h"
#include "platform/kernel/Scheduler.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace audio_test {

struct FakeEngineConfig {
    uint32_t buffer_frames = 4096;
    uint32_t rate = 48000;
    double ppm = 0;
    uint32_t input_offset = 64;
    uint32_t output_offset = 32;
    uint32_t loop_delay_frames = 0;
    uint32_t channels = 2;
    std::chrono::nanoseconds start_delay = std::chrono::milliseconds(5);
    std::chrono::nanoseconds tick = std::chrono::microseconds(250);
};

class FakeAudioEngine : public IOAudioEngine {
    OSDeclareDefaultStructors(FakeAudioEngine)

public:
    // Before activation.
    void configure(const FakeEngineConfig& config) { config_ = config; }

    // ^IOAudioEngine
    bool initHardware(IOService* provider) override;
    IOReturn performAudioEngineStart() override;
    IOReturn performAudioEngineStop() override;
    UInt32 getCurrentSampleFrame() override;
    IOReturn clipOutputSamples(const void* mixBuf, void* sampleBuf, UInt32 firstSampleFrame,
                               UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                               IOAudioStream* audioStream) override;
    IOReturn convertInputSamples(const void* sampleBuf, void* destBuf, UInt32 firstSampleFrame,
                                 UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                                 IOAudioStream* audioStream) override;

    IOAudioStream* output() const { return output_; }
    IOAudioStream* input() const { return input_; }
    // Conversions so far, and the largest first + count a call asked for.
    uint64_t clips = 0;
    uint64_t converts = 0;
    uint64_t widest_call_end = 0;
    bool hardware_running() const { return running_; }

protected:
    void free() override;

private:
    void hardware_tick();
    double frame_period_ns() const;

    FakeEngineConfig config_;
    IOAudioStream* output_ = nullptr;
    IOAudioStream* input_ = nullptr;
    std::vector<int32_t> out_samples_;
    std::vector<int32_t> in_samples_;
    std::vector<float> mix_;
    bool running_ = false;
    uint64_t start_ns_ = 0;
    int64_t played_ = 0; // frames the hardware has played since the start
    olbin::kernel::EventHandle tick_;
};

} // namespace audio_test
