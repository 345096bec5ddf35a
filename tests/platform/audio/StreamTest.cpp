// Streams: formats the driver and the available list must both accept, client I/O that adds
// into the mix buffer and splits at the buffer's end, buffer clearing, channel names, and the
// erase head behind the engine's position.
#include "platform/audio/IOAudioEngineUserClient.h"
#include "platform/audio/IOAudioStream.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSString.h"
#include "tests/platform/audio/AudioTestWorld.h"
#include "tests/platform/audio/RecordingEngine.h"

#include <gtest/gtest.h>

namespace audio_test {
namespace {

// Exercises audio streams against an engine that records the calls it gets. A rig builds one
// output and one input stream of 16 frames by 2 channels on the work loop, then the tests call the
// streams directly and compare the mix buffer, the sample buffer, the recorded segments and the
// engine's status. The buffers are rings, so many of the numbers are picked to run past frame 15
// and go on at frame 0. Each test builds its own rig, so no buffer contents or counters carry over
// from one case to the next.
constexpr UInt32 kFrames = 16;
constexpr UInt32 kChannels = 2;

// Only the channel count varies between formats, so a refused format can differ from the available
// one in nothing but its channels.
IOAudioStreamFormat Format(UInt32 channels) {
    return IOAudioStreamFormat{channels,
                               kIOAudioStreamSampleFormatLinearPCM,
                               kIOAudioStreamNumericRepresentationSignedInt,
                               24,
                               24,
                               0,
                               0,
                               1,
                               7};
}

// Owns one reference each to the engine, both streams and the client, and holds the memory the
// streams point into. The member initialisers run before the constructor body, so mix and samples
// already have their full size when their addresses are handed over.
struct StreamRig {
    StreamRig() {
        engine = new RecordingEngine;
        engine->init(nullptr);
        EXPECT_TRUE(world.activate(engine));
        // Rate and buffer length are set before the streams are made, because a stream accepts its
        // format only if it is available at the engine's current rate.
        world.on_work_loop([&] {
            const IOAudioSampleRate rate{48000, 0};
            engine->setSampleRate(&rate);
            engine->setNumSampleFramesPerBuffer(kFrames);
            output = make(kIOAudioStreamDirectionOutput, 1);
            input = make(kIOAudioStreamDirectionInput, 3);
            // The output's sample buffer is given size 0, so nothing may be read or written
            // through this pointer; the clearing test relies on that.
            output->setSampleBuffer(&output_record, 0);
            output->setMixBuffer(mix.data(), sizeof(float) * mix.size());
            input->setSampleBuffer(samples.data(), sizeof(int32_t) * samples.size());
        });
        client = IOAudioEngineUserClient::withAudioEngine(engine, kernel_task, nullptr, 0);
    }
    // The body runs before the members are destroyed, so the buffers still exist while the streams
    // and the engine let go of them.
    ~StreamRig() {
        client->release();
        output->release();
        input->release();
        engine->release();
    }
    // The caller gets the reference from new and must release it. The first channel is 1 for the
    // output and 3 for the input, which makes the two streams' channel names differ.
    IOAudioStream* make(IOAudioStreamDirection direction, UInt32 firstChannel) {
        auto* s = new IOAudioStream;
        s->initWithAudioEngine(engine, direction, firstChannel);
        const IOAudioStreamFormat format = Format(kChannels);
        const IOAudioSampleRate rate{48000, 0};
        // The lowest and highest rate are the same, so the format is available at 48000 only. It
        // has to be listed before setFormat below, which refuses formats that are not available.
        s->addAvailableFormat(&format, &rate, &rate);
        engine->addAudioStream(s);
        s->setFormat(&format);
        return s;
    }

    AudioTestWorld world;
    RecordingEngine* engine = nullptr;
    IOAudioStream* output = nullptr;
    IOAudioStream* input = nullptr;
    IOAudioEngineUserClient* client = nullptr;
    int output_record = 0; // what a driver hands as an output's sample buffer: not sample memory
    // The output stream keeps the raw address of this storage. Tests refill it at its present
    // size, since growing it could move the storage and leave the stream with a dead pointer.
    std::vector<float> mix = std::vector<float>(kFrames * kChannels, 0.0f);
    // The filler 0x55 is not zero, so the clearing test can tell a cleared sample from one that
    // was never touched.
    std::vector<int32_t> samples = std::vector<int32_t>(kFrames * kChannels, 0x55);
};

// One attempt to set a format: the driver_asked flag tells a refusal by the available list, which
// never reaches the driver, from a refusal by the driver itself.
struct FormatCase {
    const char* name;
    UInt32 channels;
    UInt32 engine_rate;
    IOReturn driver_answer;
    IOReturn expected;
    bool driver_asked;
};

class StreamFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StreamFormats, TakeOnlyAvailableFormatsTheDriverAccepts) {
    StreamRig rig;
    const FormatCase& c = GetParam();
    rig.engine->format_result = c.driver_answer;
    // The rig has already set a format on both streams, so the test counts from here instead of
    // from zero.
    const int asked = rig.engine->format_changes;
    IOReturn result = kIOReturnSuccess;
    rig.world.on_work_loop([&] {
        const IOAudioSampleRate rate{c.engine_rate, 0};
        rig.engine->setSampleRate(&rate);
        const IOAudioStreamFormat format = Format(c.channels);
        result = rig.output->setFormat(&format);
    });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(rig.engine->format_changes - asked, c.driver_asked ? 1 : 0);
    // A refused format must leave the old one in force: after the refused 4-channel request the
    // stream still reports 2 channels.
    EXPECT_EQ(rig.output->getMaxNumChannels(),
              c.expected == kIOReturnSuccess ? c.channels : kChannels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamFormats,
    ::testing::Values(
        FormatCase{"Available", kChannels, 48000, kIOReturnSuccess, kIOReturnSuccess, true},
        FormatCase{"OtherChannelCount", 4, 48000, kIOReturnSuccess, kIOReturnBadArgument, false},
        FormatCase{"RateOutsideTheRange", kChannels, 44100, kIOReturnSuccess, kIOReturnBadArgument,
                   false},
        FormatCase{"DriverRefuses", kChannels, 48000, kIOReturnBadArgument, kIOReturnBadArgument,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stream, OutputAddsIntoTheMixBufferAndClipsEachSideOfTheWrap) {
    StreamRig rig;
    // Five frames of two channels hold the values 1 to 10, so each sample in the mix can be traced
    // back to its place in the client buffer.
    std::vector<float> client(5 * kChannels);
    for (size_t i = 0; i < client.size(); ++i) {
        client[i] = static_cast<float>(i + 1);
    }
    // A starting value other than zero shows whether the output adds to the mix or overwrites it.
    rig.mix.assign(rig.mix.size(), 0.5f);
    IOAudioClientBuffer buffer{rig.client, rig.output, client.data(),
                               static_cast<UInt32>(client.size() * sizeof(float)), 0};
    // Starting at frame 14 of 16, the 5 frames split into 2 up to the buffer's end and 3 from
    // frame 0.
    ASSERT_EQ(rig.output->processOutputSamples(&buffer, kFrames - 2, 5), kIOReturnSuccess);
    ASSERT_EQ(rig.engine->calls.size(), 2u);
    EXPECT_EQ(rig.engine->calls[0].first, kFrames - 2);
    EXPECT_EQ(rig.engine->calls[0].frames, 2u);
    EXPECT_EQ(rig.engine->calls[1].first, 0u);
    EXPECT_EQ(rig.engine->calls[1].frames, 3u);
    // Client frame 0 landed on engine frame 14, frame 2 on engine frame 0, added to what was
    // there; frame 5 onwards untouched.
    EXPECT_EQ(rig.mix[14 * kChannels], 1.5f);
    // Frame 15, right channel, takes the client's fourth sample: 4 + 0.5 = 4.5.
    EXPECT_EQ(rig.mix[15 * kChannels + 1], 4.5f);
    EXPECT_EQ(rig.mix[0], 5.5f);
    // This is the last sample written, the client's tenth on frame 2: 10 + 0.5 = 10.5. The next
    // frame must keep its 0.5.
    EXPECT_EQ(rig.mix[2 * kChannels + 1], 10.5f);
    EXPECT_EQ(rig.mix[3 * kChannels], 0.5f);
}

TEST(Stream, InputFillsTheClientBufferInOrderAcrossTheWrap) {
    StreamRig rig;
    std::vector<float> client(6 * kChannels, -1.0f);
    IOAudioClientBuffer buffer{rig.client, rig.input, client.data(),
                               static_cast<UInt32>(client.size() * sizeof(float)), 0};
    ASSERT_EQ(rig.input->readInputSamples(&buffer, kFrames - 4, 6), kIOReturnSuccess);
    // Each expected value is the engine frame number, once per channel. Six frames from frame 12
    // are 12 to 15 and then 0 and 1, and a frame left out would still show -1.
    const std::vector<float> frames = {12, 12, 13, 13, 14, 14, 15, 15, 0, 0, 1, 1};
    EXPECT_EQ(client, frames);
}

// A request that breaks one limit at a time: the client buffer's length, the first frame, or the
// frame count.
struct BadIoCase {
    const char* name;
    UInt32 first;
    UInt32 frames;
    UInt32 client_frames;
};

class StreamBadIo : public ::testing::TestWithParam<BadIoCase> {};

TEST_P(StreamBadIo, RefusesWithoutTouchingAnything) {
    StreamRig rig;
    const BadIoCase& c = GetParam();
    // The client samples are 1 and the mix starts at 0, so even a partial write before the refusal
    // would show in the mix.
    std::vector<float> client(c.client_frames * kChannels, 1.0f);
    IOAudioClientBuffer out{rig.client, rig.output, client.data(),
                            static_cast<UInt32>(client.size() * sizeof(float)), 0};
    IOAudioClientBuffer in{rig.client, rig.input, client.data(),
                           static_cast<UInt32>(client.size() * sizeof(float)), 0};
    EXPECT_EQ(rig.output->processOutputSamples(&out, c.first, c.frames), kIOReturnBadArgument);
    EXPECT_EQ(rig.input->readInputSamples(&in, c.first, c.frames), kIOReturnBadArgument);
    EXPECT_TRUE(rig.engine->calls.empty());
    EXPECT_EQ(rig.mix, std::vector<float>(kFrames * kChannels, 0.0f));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamBadIo,
                         ::testing::Values(BadIoCase{"ClientBufferTooShort", 0, 8, 7},
                                           BadIoCase{"FirstFrameOutsideTheBuffer", kFrames, 1, 4},
                                           BadIoCase{"MoreFramesThanTheBuffer", 0, kFrames + 1,
                                                     kFrames + 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stream, ClearingLeavesABufferOfSizeZeroAlone) {
    StreamRig rig;
    rig.mix.assign(rig.mix.size(), 3.0f);
    // A marker in the object behind the output's size-0 sample buffer; clearing must zero the mix
    // and the input samples but leave this at 42.
    rig.output_record = 42;
    rig.world.on_work_loop([&] { rig.engine->clearAllSampleBuffers(); });
    EXPECT_EQ(rig.mix, std::vector<float>(kFrames * kChannels, 0.0f));
    EXPECT_EQ(rig.samples, std::vector<int32_t>(kFrames * kChannels, 0));
    EXPECT_EQ(rig.output_record, 42);
}

TEST(Stream, ChannelNamesComeFromTheEnginesNameDictionary) {
    StreamRig rig;
    rig.world.on_work_loop([&] {
        OSDictionary* names = OSDictionary::withCapacity(2);
        OSString* in4 = OSString::withCString("Mic 4");
        OSString* out1 = OSString::withCString("Main L");
        names->setObject("InputChannel4", in4);
        names->setObject("OutputChannel1", out1);
        rig.engine->setProperty(kIOAudioEngineChannelNamesKey, names);
        // The dictionary and the engine hold their own references, so the local ones are given up
        // here.
        in4->release();
        out1->release();
        names->release();
    });
    // Indexes count from the stream's first channel. The input starts at 3, so index 0 looks for
    // channel 3, which has no entry and gives an empty name, and index 1 finds channel 4.
    EXPECT_EQ(rig.input->channelName(0), "");
    EXPECT_EQ(rig.input->channelName(1), "Mic 4");
    EXPECT_EQ(rig.output->channelName(0), "Main L");
    EXPECT_EQ(rig.output->channelName(1), "");
}

// The head's starting frame, the engine's frame at the next erase, and whether the head is running
// by then.
struct EraseCase {
    const char* name;
    UInt32 head;
    UInt32 current;
    bool run;
    std::vector<UInt32> erased; // engine frames expected zeroed
};

class EraseHead : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseHead, ZeroesTheMixFramesFromItsLastStopToTheCurrentFrame) {
    StreamRig rig;
    const EraseCase& c = GetParam();
    rig.world.on_work_loop([&] { rig.engine->setRunEraseHead(true); });
    rig.engine->current_frame = c.head;
    // This first erase only brings the head to its starting frame. The mix is refilled with ones
    // afterwards, so whatever it zeroed does not count.
    rig.engine->performErase();
    rig.engine->current_frame = c.current;
    rig.mix.assign(rig.mix.size(), 1.0f);
    rig.world.on_work_loop([&] { rig.engine->setRunEraseHead(c.run); });
    rig.engine->performErase();
    // Both channels of each frame are checked, and frames outside the list must keep their 1, so
    // erasing too much fails as well as erasing too little.
    for (UInt32 f = 0; f < kFrames; ++f) {
        const bool erased = std::find(c.erased.begin(), c.erased.end(), f) != c.erased.end();
        EXPECT_EQ(rig.mix[f * kChannels], erased ? 0.0f : 1.0f) << "frame " << f;
        EXPECT_EQ(rig.mix[f * kChannels + 1], erased ? 0.0f : 1.0f) << "frame " << f;
    }
    // A running head stops at the engine's current frame; a head that is switched off stays where
    // it was.
    EXPECT_EQ(rig.engine->getStatus()->fEraseHeadSampleFrame, c.run ? c.current : c.head);
}

INSTANTIATE_TEST_SUITE_P(Cases, EraseHead,
                         ::testing::Values(EraseCase{"Forward", 3, 6, true, {3, 4, 5}},
                                           EraseCase{"AcrossTheWrap", 14, 2, true, {14, 15, 0, 1}},
                                           EraseCase{"ToTheWrap", 13, 0, true, {13, 14, 15}},
                                           EraseCase{"Standing", 5, 5, true, {}},
                                           EraseCase{"Off", 3, 6, false, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace audio_test
