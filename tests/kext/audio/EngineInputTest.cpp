// convertInputSamples and the engine's position: 24-bit samples of the input buffer become
// Float32 exactly, from the frame asked for, and the current frame trails receive stream 0 by
// the output offset around the buffer's wrap.
#include "platform/audio/IOAudioStream.h"
#include "tests/kext/audio/DriverEngineFixture.h"

#include <gtest/gtest.h>

namespace audio_test {
namespace {

// The tests vary only the channel count; the depth and width of 24 bits match the samples they
// build.
IOAudioStreamFormat FormatOf(uint32_t channels) {
    return IOAudioStreamFormat{channels, 0, 0, 24, 24, 0, 0, 1, 0};
}

// The first frame applies to the input only. Input is read from frame 5 on, while output is
// written from the start of out, so out[0] corresponds to input[5 * C].
TEST(EngineInput, ConvertsTheFramesAskedForExactly) {
    DriverEngineFixture f;
    const uint32_t C = 3;
    std::vector<int32_t> input(64 * C);
    for (size_t i = 0; i < input.size(); ++i) {
        // The factor 256 puts the 24-bit value in the upper three bytes and leaves the lowest byte
        // zero. Signs alternate, so i = 1 gives -4100 x 256.
        input[i] = static_cast<int32_t>((i % 2 == 0 ? 1 : -1) * (int32_t(i) * 4099 + 1)) * 256;
    }
    // Frame 5 is the first one converted, so both ends of the 24-bit range land in out[0] and
    // out[1].
    input[5 * C] = 8388607 * 256;
    input[5 * C + 1] = -8388608 * 256;
    // There is room for four frames but only three are converted; the 99.0 in the fourth reveals a
    // write past the end.
    std::vector<float> out(4 * C, 99.0f);
    const IOAudioStreamFormat format = FormatOf(C);
    ASSERT_EQ(f.engine().convertInputSamples(input.data(), out.data(), 5, 3, &format, nullptr),
              kIOReturnSuccess);
    for (size_t i = 0; i < 3 * C; ++i) {
        // The division by 256 leaves no remainder, and a 24-bit integer over 2^23 fits a Float32
        // without rounding, so exact equality is the right comparison.
        EXPECT_EQ(out[i], static_cast<float>((input[5 * C + i] / 256) / 8388608.0)) << i;
    }
    EXPECT_FLOAT_EQ(out[0], 0.99999988f);
    EXPECT_EQ(out[1], -1.0f);
    // The frame after the call's last is left alone.
    EXPECT_EQ(out[3 * C], 99.0f);
}

// A null input or output buffer is not an error: the call succeeds and leaves the output as it
// was. A range that runs past the stream's buffer is an error.
TEST(EngineInput, NullBuffersDoNothingAndAFrameRangeBeyondTheBufferIsRefused) {
    DriverEngineFixture f;
    std::vector<int32_t> input(16 * 2, 256);
    std::vector<float> out(16 * 2, 7.0f);
    const IOAudioStreamFormat format = FormatOf(2);
    EXPECT_EQ(f.engine().convertInputSamples(nullptr, out.data(), 0, 4, &format, nullptr),
              kIOReturnSuccess);
    EXPECT_EQ(f.engine().convertInputSamples(input.data(), nullptr, 0, 4, &format, nullptr),
              kIOReturnSuccess);
    EXPECT_EQ(out, std::vector<float>(16 * 2, 7.0f));

    auto* stream = new IOAudioStream;
    stream->initWithAudioEngine(&f.engine(), kIOAudioStreamDirectionInput, 1);
    // The buffer holds 16 frames of 2 channels, 128 bytes. Seven frames from frame 10 would end at
    // 17 and are refused; six end exactly at 16 and are accepted.
    stream->setSampleBuffer(input.data(), static_cast<UInt32>(input.size() * 4));
    EXPECT_EQ(f.engine().convertInputSamples(input.data(), out.data(), 10, 7, &format, stream),
              kIOReturnBadArgument);
    EXPECT_EQ(f.engine().convertInputSamples(input.data(), out.data(), 10, 6, &format, stream),
              kIOReturnSuccess);
    stream->release();
}

// sample_position counts single samples across all channels, so the cases write it as channels x
// frames.
struct PositionCase {
    const char* name;
    uint32_t channels;
    uint32_t sample_position;
    UInt32 expected;
};

class EnginePosition : public ::testing::TestWithParam<PositionCase> {};

// The second receive stream is there to show that only stream 0 sets the position. The reference r
// is used after that stream is added, so the fixture must keep references to earlier streams
// valid.
TEST_P(EnginePosition, TrailsReceiveStreamZeroByTheOutputOffset) {
    DriverEngineFixture f;
    // 48 kHz in mode 1: 15360 frames, output offset 6 x 8 = 48 frames.
    ASSERT_EQ(f.engine().buffer_frames, 15360u);
    ASSERT_EQ(f.engine().output_offset_frames, 48u);
    _VORL_STREAM_STRUCT& r = f.add_recv_stream(StreamShape{GetParam().channels});
    f.add_recv_stream(StreamShape{4});
    r.sample_position = GetParam().sample_position;
    EXPECT_EQ(f.engine().getCurrentSampleFrame(), GetParam().expected);
}

// The position is divided by the channel count, the offset of 48 is taken off, and a negative
// result wraps by the buffer length: 10 - 48 + 15360 = 15322. A stream with no audio channels
// cannot be divided that way and reads as frame 0.
INSTANTIATE_TEST_SUITE_P(Cases, EnginePosition,
                         ::testing::Values(PositionCase{"Ahead", 8, 8 * 1000, 952},
                                           PositionCase{"AtTheOffset", 8, 8 * 48, 0},
                                           PositionCase{"BehindTheOffsetWrapsBack", 8, 8 * 10,
                                                        15322},
                                           PositionCase{"Stereo", 2, 2 * 15359, 15311},
                                           PositionCase{"NoAudioChannels", 0, 100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The query must also cope with an empty stream list, since there is then no stream 0 to read a
// position from.
TEST(EnginePosition, IsZeroWithoutReceiveStreams) {
    DriverEngineFixture f;
    EXPECT_EQ(f.engine().getCurrentSampleFrame(), 0u);
}

} // namespace
} // namespace audio_test
