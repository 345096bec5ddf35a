// clipOutputSamples: engine frames to data-packet payloads around the engine buffer's wrap and
// the data packets' ring, both block layouts, the rounding of one-frame calls by channel count,
// and what it leaves alone (MIDI quadlets, other packets, streams not yet placed).
#include "kext/VorlStreamFormat.h"
#include "kext/conversion/Vorl1394SampleScalar.h"
#include "tests/kext/audio/DriverEngineFixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace audio_test {
namespace {

constexpr uint8_t kMidiMarker[4] = {0x81, 0x5A, 0x00, 0x00};

IOAudioStreamFormat FormatOf(uint32_t channels) {
    return IOAudioStreamFormat{channels, 0, 0, 24, 24, 0, 0, 1, 0};
}

// Channel c of engine frame f: a value that names both, exact in 24 bits.
float Tagged(uint32_t f, uint32_t c) {
    return static_cast<float>((int32_t(f) * 16 + int32_t(c) + 1) * 4) / 8388608.0f;
}

int32_t WireValue(const uint8_t* quadlet) {
    int32_t q;
    std::memcpy(&q, quadlet, 4);
    return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(q)));
}

struct ClipRig {
    explicit ClipRig(StreamShape shape, uint32_t rate = 48000) {
        fixture.set_rate(rate);
        s = &fixture.add_send_stream(shape);
        B = fixture.engine().buffer_frames;
        mix.resize(size_t{B} * shape.audio);
        for (uint32_t f = 0; f < B; ++f) {
            for (uint32_t c = 0; c < shape.audio; ++c) {
                mix[size_t{f} * shape.audio + c] = Tagged(f, c);
            }
        }
        // Every MIDI quadlet carries a marker the clip must not touch.
        const uint32_t blockQuadlets = shape.dual_wire ? 2 * shape.audio + s->has_midi : s->dbs;
        const uint32_t blocks = shape.dual_wire ? s->frames_per_packet / 2 : s->frames_per_packet;
        for (uint32_t p = 0; p < s->packet_count && s->has_midi; ++p) {
            for (uint32_t b = 0; b < blocks; ++b) {
                std::memcpy(s->packets[p].payload + kCipHeaderBytes + b * blockQuadlets * 4 +
                                (blockQuadlets - 1) * 4,
                            kMidiMarker, 4);
            }
        }
        before.assign(s->packets[0].payload,
                      s->packets[0].payload + s->packet_count * s->packet_size);
    }
    IOReturn clip(uint32_t first, uint32_t count) {
        const IOAudioStreamFormat format = FormatOf(s->audio_channels);
        return fixture.engine().clipOutputSamples(mix.data(), s, first, count, &format, nullptr);
    }
    // Bytes of the ring that differ from before the clip.
    size_t changed_bytes() const {
        size_t n = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            n += s->packets[0].payload[i] != before[i] ? 1 : 0;
        }
        return n;
    }

    DriverEngineFixture fixture;
    _VORL_STREAM_STRUCT* s = nullptr;
    uint32_t B = 0;
    std::vector<float> mix;
    std::vector<uint8_t> before;
};

struct MappingCase {
    const char* name;
    uint32_t frame_position;
    uint32_t position_mark;
    uint32_t first;
    uint32_t count;
    // Where the call's first and last frames land: data packet and frame slot within it.
    uint32_t first_packet, first_slot, last_packet, last_slot;
};

class ClipMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ClipMapping, PutsEachFrameInItsDataPacketAndSlot) {
    const MappingCase& c = GetParam();
    ClipRig rig(StreamShape{8, 1});
    ASSERT_EQ(rig.B, 15360u);
    ASSERT_EQ(rig.s->packet_count, 1920u);
    rig.s->position_valid = 1;
    rig.s->frame_position = c.frame_position;
    rig.s->position_mark = c.position_mark;
    ASSERT_EQ(rig.clip(c.first, c.count), kIOReturnSuccess);

    const uint32_t blockBytes = rig.s->dbs * 4;
    auto quadlet = [&](uint32_t packet, uint32_t slot, uint32_t channel) {
        return rig.s->data_packet_buffers[packet] + kCipHeaderBytes + slot * blockBytes +
               channel * 4;
    };
    const uint32_t last = (c.first + c.count - 1) % rig.B;
    for (uint32_t ch = 0; ch < 8; ++ch) {
        EXPECT_EQ(WireValue(quadlet(c.first_packet, c.first_slot, ch)),
                  vorl_conversion::Float32ToInt24RoundedHalfUp(Tagged(c.first, ch)));
        EXPECT_EQ(WireValue(quadlet(c.last_packet, c.last_slot, ch)),
                  vorl_conversion::Float32ToInt24RoundedHalfUp(Tagged(last, ch)));
    }
    // Only the frames' audio quadlets changed (each value has nonzero bytes in most places,
    // so count at most 4 bytes per sample and at least one).
    const size_t changed = rig.changed_bytes();
    EXPECT_LE(changed, size_t{c.count} * 8 * 4);
    EXPECT_GE(changed, size_t{c.count} * 8);
    // MIDI quadlets keep their marker.
    for (uint32_t slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(std::memcmp(quadlet(c.first_packet, slot, 8), kMidiMarker, 4), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipMapping,
    ::testing::Values(MappingCase{"AtTheMark", 100, 5, 100, 8, 5, 0, 5, 7},
                      MappingCase{"AcrossTwoPackets", 100, 5, 96, 8, 4, 4, 5, 3},
                      MappingCase{"AtTheEngineBuffersEnd", 100, 5, 15356, 4, 1912, 0, 1912, 3},
                      MappingCase{"FromTheEngineBuffersStart", 100, 5, 0, 4, 1912, 4, 1912, 7},
                      MappingCase{"AcrossTheDataPacketRing", 0, 1919, 4, 8, 1919, 4, 0, 3},
                      MappingCase{"FrameBeforeThePositionIsALoopBehind", 100, 5, 99, 1, 4, 7, 4, 7},
                      MappingCase{"WholeCycleOfTheHal", 8000, 0, 14000, 512, 750, 0, 813, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineClip, TheEngineBuffersWrapIsSeamlessInThePackets) {
    // As the family splits a call at the buffer's end: frames B-4 .. B-1, then 0 .. 3, land in
    // one data packet in order.
    ClipRig rig(StreamShape{8, 1});
    rig.s->position_valid = 1;
    rig.s->frame_position = 100;
    rig.s->position_mark = 5;
    ASSERT_EQ(rig.clip(rig.B - 4, 4), kIOReturnSuccess);
    ASSERT_EQ(rig.clip(0, 4), kIOReturnSuccess);
    const uint8_t* blocks = rig.s->data_packet_buffers[1912] + kCipHeaderBytes;
    for (uint32_t slot = 0; slot < 8; ++slot) {
        const uint32_t frame = (rig.B - 4 + slot) % rig.B;
        EXPECT_EQ(WireValue(blocks + slot * rig.s->dbs * 4),
                  vorl_conversion::Float32ToInt24RoundedHalfUp(Tagged(frame, 0)));
    }
}

TEST(EngineClip, ACallPastTheBuffersEndStopsThere) {
    ClipRig rig(StreamShape{8, 1});
    rig.s->position_valid = 1;
    ASSERT_EQ(rig.clip(rig.B - 2, 10), kIOReturnSuccess);
    EXPECT_LE(rig.changed_bytes(), size_t{2 * 8 * 4});
}

TEST(EngineClip, NothingIsWrittenBeforeTheStreamIsPlacedOrWithoutAStream) {
    ClipRig rig(StreamShape{8, 1});
    rig.s->position_valid = 0;
    EXPECT_EQ(rig.clip(0, 64), kIOReturnSuccess);
    const IOAudioStreamFormat format = FormatOf(8);
    EXPECT_EQ(
        rig.fixture.engine().clipOutputSamples(rig.mix.data(), nullptr, 0, 64, &format, nullptr),
        kIOReturnSuccess);
    EXPECT_EQ(rig.changed_bytes(), 0u);
}

TEST(EngineClip, DataNumbersNotHandedOutYetAreSkipped) {
    ClipRig rig(StreamShape{8, 1});
    rig.s->position_valid = 1;
    rig.s->frame_position = 16;
    rig.s->position_mark = 0;
    // Frames before the position map to data numbers at the ring's end, which the transmit
    // engine has not reached since the streams started.
    rig.s->data_packet_buffers[1919] = nullptr;
    EXPECT_EQ(rig.clip(8, 16), kIOReturnSuccess);
    // Frames 16..23 went to data packet 0; frames 8..15 had nowhere to go.
    EXPECT_EQ(WireValue(rig.s->data_packet_buffers[0] + kCipHeaderBytes),
              vorl_conversion::Float32ToInt24RoundedHalfUp(Tagged(16, 0)));
    EXPECT_LE(rig.changed_bytes(), size_t{8 * 8 * 4});
}

struct RoundingCase {
    const char* name;
    uint32_t channels;
    float value;
    int32_t expected;
};

class ClipRounding : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(ClipRounding, OneCallPerFrameRoundsOrTruncatesByChannelCount) {
    const RoundingCase& c = GetParam();
    ClipRig rig(StreamShape{c.channels, 0});
    rig.s->position_valid = 1;
    for (float& x : rig.mix) {
        x = c.value;
    }
    ASSERT_EQ(rig.clip(0, 2), kIOReturnSuccess);
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        EXPECT_EQ(
            WireValue(rig.s->data_packet_buffers[0] + kCipHeaderBytes + (rig.s->dbs + ch) * 4),
            c.expected)
            << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipRounding,
    ::testing::Values(RoundingCase{"HalfStepRoundsUpWithEightChannels", 8, 0.5f / 8388608, 1},
                      RoundingCase{"HalfStepTruncatesInStereo", 2, 0.5f / 8388608, 0},
                      RoundingCase{"NegativeRoundsHalfUpWithFour", 4, -1.7f / 8388608, -2},
                      RoundingCase{"NegativeTruncatesWithThree", 3, -1.7f / 8388608, -1},
                      RoundingCase{"FullScale", 8, 1.0f, 8388607},
                      RoundingCase{"NegativeFullScale", 2, -1.0f, -8388608},
                      RoundingCase{"Clamped", 8, 2.0f, 8388607}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineClip, TheSignGoesInTheLabelByte) {
    ClipRig rig(StreamShape{8, 0});
    rig.s->position_valid = 1;
    rig.mix[0] = -1.0f;
    rig.mix[1] = 1.0f;
    ASSERT_EQ(rig.clip(0, 1), kIOReturnSuccess);
    const uint8_t* q = rig.s->data_packet_buffers[0] + kCipHeaderBytes;
    const uint8_t negative[4] = {0xFF, 0x80, 0x00, 0x00};
    const uint8_t positive[4] = {0x00, 0x7F, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(q, negative, 4), 0);
    EXPECT_EQ(std::memcmp(q + 4, positive, 4), 0);
}

TEST(EngineClip, DualWireInterleavesTwoFramesPerBlockAndTruncates) {
    ClipRig rig(StreamShape{2, 1, true}, 192000);
    ASSERT_EQ(rig.s->frames_per_packet, 32u);
    rig.s->position_valid = 1;
    rig.s->frame_position = 0;
    rig.s->position_mark = 0;
    rig.mix[2 * 3 + 0] = 1.5f / 8388608; // frame 3 channel 0: truncated to 1
    ASSERT_EQ(rig.clip(0, 34), kIOReturnSuccess);
    // Blocks of 2 x 2 audio quadlets and the MIDI quadlet: frame f in block f / 2, channel c in
    // quadlet 2c + f % 2.
    const uint32_t blockBytes = (2 * 2 + 1) * 4;
    const uint8_t* blocks = rig.s->data_packet_buffers[0] + kCipHeaderBytes;
    for (uint32_t f = 0; f < 32; ++f) {
        for (uint32_t c = 0; c < 2; ++c) {
            const int32_t expected =
                f == 3 && c == 0 ? 1 : vorl_conversion::Float32ToInt24Truncated(Tagged(f, c));
            EXPECT_EQ(WireValue(blocks + (f / 2) * blockBytes + (2 * c + f % 2) * 4), expected)
                << "frame " << f << " channel " << c;
        }
        EXPECT_EQ(std::memcmp(blocks + (f / 2) * blockBytes + 4 * 4, kMidiMarker, 4), 0);
    }
    // Frames 32 and 33 open the next data packet.
    EXPECT_EQ(WireValue(rig.s->data_packet_buffers[1] + kCipHeaderBytes + 4),
              vorl_conversion::Float32ToInt24Truncated(Tagged(33, 0)));
}

} // namespace
} // namespace audio_test
