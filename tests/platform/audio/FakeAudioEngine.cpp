/*
 * Simulates an audio device in memory: two streams share one geometry, and a timer event that
 * requeues itself moves frames from the output buffer to the input buffer. Starting fixes the time
 * of frame 0 and queues the first event; each event turns machine time into a play position and
 * catches up frame by frame, and stopping cancels the pending event. The two conversion methods
 * translate between floats and the integer buffers that this loop reads and fills. The
 * configuration must be set before initHardware, which sizes the buffers from it, and starting,
 * stopping and ticking need a current kernel machine.
 */
#include "tests/platform/audio/FakeAudioEngine.h"

#include "platform/kernel/Machine.h"

#include <cmath>

OSDefineMetaClassAndStructors(audio_test::FakeAudioEngine, IOAudioEngine)

    namespace audio_test {

    namespace {

    // 24 significant bits in a 32-bit word, so a sample takes the 4 bytes that the buffer sizes in
    // initHardware count on.
    IOAudioStreamFormat Format(uint32_t channels) {
        return IOAudioStreamFormat{channels,
                                   kIOAudioStreamSampleFormatLinearPCM,
                                   kIOAudioStreamNumericRepresentationSignedInt,
                                   24,
                                   32,
                                   kIOAudioStreamAlignmentLowByte,
                                   kIOAudioStreamByteOrderBigEndian,
                                   kIOAudioStreamMixable,
                                   0};
    }

    IOAudioStream* MakeStream(IOAudioEngine* engine, IOAudioStreamDirection direction,
                              uint32_t channels, uint32_t rate) {
        auto* stream = new IOAudioStream;
        stream->initWithAudioEngine(engine, direction, 1);
        const IOAudioStreamFormat format = Format(channels);
        const IOAudioSampleRate r{rate, 0};
        // The same rate serves as lower and upper bound, so the stream offers just the nominal
        // rate; the ppm error is never advertised.
        stream->addAvailableFormat(&format, &r, &r);
        return stream;
    }

    } // namespace

    bool FakeAudioEngine::initHardware(IOService*) {
        const uint32_t B = config_.buffer_frames;
        const uint32_t C = config_.channels;
        const IOAudioSampleRate rate{config_.rate, 0};
        setSampleRate(&rate);
        setNumSampleFramesPerBuffer(B);
        setInputSampleOffset(config_.input_offset);
        setOutputSampleOffset(config_.output_offset);
        setRunEraseHead(true);
        // The vectors get their full size before their data pointers go to the streams. Resizing
        // them later could move the storage and leave those pointers dangling.
        out_samples_.assign(size_t{B} * C, 0);
        in_samples_.assign(size_t{B} * C, 0);
        mix_.assign(size_t{B} * C, 0.0f);
        output_ = MakeStream(this, kIOAudioStreamDirectionOutput, C, config_.rate);
        input_ = MakeStream(this, kIOAudioStreamDirectionInput, C, config_.rate);
        // Sizes are in bytes, 4 per sample for int32 and float alike: 4096 frames of 2 channels
        // give 32768.
        output_->setSampleBuffer(out_samples_.data(), B * C * 4);
        output_->setMixBuffer(mix_.data(), B * C * 4);
        input_->setSampleBuffer(in_samples_.data(), B * C * 4);
        const IOAudioStreamFormat format = Format(C);
        for (IOAudioStream* s : {output_, input_}) {
            addAudioStream(s);
            s->setFormat(&format);
        }
        return true;
    }

    void FakeAudioEngine::free() {
        // Drops the references MakeStream created with new. Null pointers are skipped, so this
        // also works if initHardware never ran.
        OSSafeReleaseNULL(output_);
        OSSafeReleaseNULL(input_);
        IOAudioEngine::free();
    }

    double FakeAudioEngine::frame_period_ns() const {
        // At 48000 Hz and +100 ppm the true rate is 48004.8 Hz, so a frame lasts about 20831.25 ns
        // instead of 20833.33.
        return 1e9 / (config_.rate * (1.0 + config_.ppm * 1e-6));
    }

    IOReturn FakeAudioEngine::performAudioEngineStart() {
        auto& machine = olbin::kernel::Machine::require_current("FakeAudioEngine start");
        running_ = true;
        // Each start counts from frame 0 again, so the next tick past start_ns_ stamps frame 0
        // afresh.
        played_ = 0;
        start_ns_ = static_cast<uint64_t>((machine.now() + config_.start_delay).count());
        tick_ = machine.scheduler().schedule_after(
            config_.tick, [this] { hardware_tick(); }, "isoch");
        return kIOReturnSuccess;
    }

    IOReturn FakeAudioEngine::performAudioEngineStop() {
        running_ = false;
        olbin::kernel::Machine::require_current("FakeAudioEngine stop").scheduler().cancel(tick_);
        return kIOReturnSuccess;
    }

    UInt32 FakeAudioEngine::getCurrentSampleFrame() {
        // The position is as of the last tick, so it can trail machine time by about a tick; it
        // stays 0 until frame 0 plays.
        return static_cast<UInt32>(played_ % config_.buffer_frames);
    }

    void FakeAudioEngine::hardware_tick() {
        if (!running_) {
            return;
        }
        auto& machine = olbin::kernel::Machine::require_current("FakeAudioEngine tick");
        const uint64_t now = static_cast<uint64_t>(machine.now().count());
        const uint32_t B = config_.buffer_frames;
        const uint32_t C = config_.channels;
        // Until the start delay is over, ticks only requeue themselves. The test also keeps the
        // unsigned subtraction below from wrapping.
        if (now >= start_ns_) {
            const auto position =
                static_cast<int64_t>(std::floor((now - start_ns_) / frame_period_ns())) + 1;
            for (int64_t f = played_; f < position; ++f) {
                const size_t from = size_t(f % B) * C;
                // The delayed frame wraps as well: with 4096 frames and a delay of 37, frame 4090
                // lands in frame 31.
                const size_t to = size_t((f + config_.loop_delay_frames) % B) * C;
                for (uint32_t c = 0; c < C; ++c) {
                    in_samples_[to + c] = out_samples_[from + c];
                    out_samples_[from + c] = 0;
                }
                if (f % B == 0) {
                    // The stamp is the frame's ideal time, not the tick's, and is computed from
                    // the start so that rounding never accumulates. Frame 4096 at 48000 Hz lies
                    // 85333333 ns after the start. Frame 0 passes false, so it does not count as a
                    // completed loop.
                    AbsoluteTime at =
                        start_ns_ + static_cast<uint64_t>(std::llround(f * frame_period_ns()));
                    takeTimeStamp(f != 0, &at);
                }
            }
            played_ = std::max(played_, position);
        }
        // Events fire once, so each tick queues the next and stores its handle, which is the one
        // performAudioEngineStop cancels.
        tick_ = machine.scheduler().schedule_after(
            config_.tick, [this] { hardware_tick(); }, "isoch");
    }

    IOReturn FakeAudioEngine::clipOutputSamples(
        const void* mixBuf, void* sampleBuf, UInt32 firstSampleFrame, UInt32 numSampleFrames,
        const IOAudioStreamFormat* streamFormat, IOAudioStream*) {
        ++clips;
        // An end beyond buffer_frames would reveal a caller that did not split its range at the
        // wrap.
        widest_call_end = std::max<uint64_t>(widest_call_end, firstSampleFrame + numSampleFrames);
        const uint32_t C = streamFormat->fNumChannels;
        const float* mix = static_cast<const float*>(mixBuf) + size_t{firstSampleFrame} * C;
        int32_t* out = static_cast<int32_t*>(sampleBuf) + size_t{firstSampleFrame} * C;
        for (size_t i = 0; i < size_t{numSampleFrames} * C; ++i) {
            // Adding 0.5 before floor rounds halves upwards: a scaled value of -1.5 becomes -1,
            // and 2.5 becomes 3.
            out[i] = static_cast<int32_t>(std::floor(double{mix[i]} * 8388608.0 + 0.5));
        }
        return kIOReturnSuccess;
    }

    IOReturn FakeAudioEngine::convertInputSamples(
        const void* sampleBuf, void* destBuf, UInt32 firstSampleFrame, UInt32 numSampleFrames,
        const IOAudioStreamFormat* streamFormat, IOAudioStream*) {
        ++converts;
        widest_call_end = std::max<uint64_t>(widest_call_end, firstSampleFrame + numSampleFrames);
        const uint32_t C = streamFormat->fNumChannels;
        const int32_t* in = static_cast<const int32_t*>(sampleBuf) + size_t{firstSampleFrame} * C;
        // Unlike the sample buffer, the destination is not indexed by engine frame: the first
        // requested frame goes to its start.
        float* dest = static_cast<float*>(destBuf);
        for (size_t i = 0; i < size_t{numSampleFrames} * C; ++i) {
            dest[i] = static_cast<float>(in[i] / 8388608.0);
        }
        return kIOReturnSuccess;
    }

} // namespace audio_test
