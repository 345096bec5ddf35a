// The hardware start and stop: the audio quadlets of every send payload fall silent in the
// stream's own block layout while the MIDI quadlets and CIP headers stay, and a start clears
// every position so that a stop and start the packet engines never saw still re-places the
// streams.
#include "kext/VorlStreamFormat.h"
#include "tests/kext/audio/DriverEngineFixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace audio_test {
namespace {

// The shape decides which quadlets count as audio, and start picks the entry point. Both entry
// points must silence the payloads in the same way.
struct LayoutCase {
    const char* name;
    uint32_t rate;
    StreamShape shape;
    bool start; // performAudioEngineStart, else performAudioEngineStop
};

class EnginePayloads : public ::testing::TestWithParam<LayoutCase> {};

// The whole ring is filled with a nonzero byte first, then each byte is classified by its place.
// Audio bytes must be zero, while CIP headers and MIDI quadlets must still hold the fill.
TEST_P(EnginePayloads, SilenceTheAudioAndKeepTheMidi) {
    const LayoutCase& c = GetParam();
    DriverEngineFixture f;
    f.set_rate(c.rate);
    _VORL_STREAM_STRUCT& s = f.add_send_stream(c.shape);
    const size_t bytes = size_t{s.packet_count} * s.packet_size;
    // The ring is walked from packet 0's payload in steps of packet_size, which relies on the
    // payloads lying back to back.
    uint8_t* ring = s.packets[0].payload;
    std::memset(ring, 0xA5, bytes);
    if (c.start) {
        ASSERT_EQ(f.engine().performAudioEngineStart(), kIOReturnSuccess);
    } else {
        ASSERT_EQ(f.engine().performAudioEngineStop(), kIOReturnSuccess);
    }
    // A dual-wire block carries two frames, so it has twice the audio quadlets and a packet has
    // half as many blocks. With 4 channels and MIDI at 192 kHz that is 8 + 1 = 9 quadlets per
    // block and 32 / 2 = 16 blocks.
    const uint32_t audio = c.shape.dual_wire ? 2 * c.shape.audio : c.shape.audio;
    const uint32_t block = audio + (c.shape.midi != 0 ? 1 : 0);
    const uint32_t blocks = c.shape.dual_wire ? s.frames_per_packet / 2 : s.frames_per_packet;
    // The byte walk below depends on this layout, so a size mismatch ends the test here instead of
    // showing up as wrong bytes.
    ASSERT_EQ(s.packet_size, kCipHeaderBytes + blocks * block * 4);
    for (uint32_t p = 0; p < s.packet_count; ++p) {
        const uint8_t* payload = ring + size_t{p} * s.packet_size;
        for (uint32_t i = 0; i < s.packet_size; ++i) {
            const bool header = i < kCipHeaderBytes;
            // The offset past the header becomes a quadlet number, then a place within the block.
            // With 9 quadlets per block, byte 32 after the header is quadlet 8, the MIDI one.
            const uint32_t quadlet = header ? 0 : (i - kCipHeaderBytes) / 4 % block;
            const bool isAudio = !header && quadlet < audio;
            // ASSERT ends the test at the first wrong byte; an EXPECT could report a failure for
            // each byte of the ring.
            ASSERT_EQ(payload[i], isAudio ? 0x00 : 0xA5)
                << "packet " << p << " byte " << i << (isAudio ? " (audio)" : " (kept)");
        }
    }
    EXPECT_EQ(f.manager().engine_running, c.start ? 1 : 0);
    // Both timing marks must read all ones after a stop as well as after a start.
    EXPECT_EQ(f.manager().timing.engine_zero_time, 0xFFFFFFFFu);
    EXPECT_EQ(f.manager().timing.reference_time, 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnginePayloads,
    ::testing::Values(LayoutCase{"StopWithMidi", 48000, StreamShape{8, 1}, false},
                      LayoutCase{"StartWithMidi", 48000, StreamShape{8, 1}, true},
                      LayoutCase{"StopWithoutMidi", 96000, StreamShape{2, 0}, false},
                      LayoutCase{"StopDualWire", 192000, StreamShape{4, 1, true}, false},
                      LayoutCase{"StartDualWire", 176400, StreamShape{3, 1, true}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The buffers exist only once the streams are created, so the stale state is written after that
// and just before the start. Two receive streams are used so that clearing only the first would
// fail.
TEST(EngineStart, ClearsEveryPositionAndBuffer) {
    DriverEngineFixture f;
    _VORL_STREAM_STRUCT& r0 = f.add_recv_stream(StreamShape{8});
    _VORL_STREAM_STRUCT& r1 = f.add_recv_stream(StreamShape{2});
    _VORL_STREAM_STRUCT& s0 = f.add_send_stream(StreamShape{8, 1});
    f.create_streams();
    ASSERT_NE(f.engine().input_buffers[0], nullptr);
    ASSERT_NE(f.engine().output_buffers[0], nullptr);
    // Positions as a running engine leaves them, and buffers full of old samples.
    for (_VORL_STREAM_STRUCT* r : {&r0, &r1}) {
        r->position_valid = 1;
        r->sample_position = 4000;
        r->phase = 3;
    }
    s0.position_valid = 1;
    s0.frame_position = 777;
    s0.sample_position = 5;
    // These samples lie in the second input buffer and away from the start of each buffer, so
    // clearing one buffer or just its first element is not enough.
    f.engine().input_buffers[1][17] = 1234;
    f.engine().output_buffers[0][3] = 0.5f;
    f.manager().timing.engine_zero_time = 42;

    ASSERT_EQ(f.engine().performAudioEngineStart(), kIOReturnSuccess);
    for (_VORL_STREAM_STRUCT* r : {&r0, &r1}) {
        EXPECT_EQ(r->position_valid, 0);
        EXPECT_EQ(r->sample_position, 0u);
        // The phase is reset to all ones rather than 0, unlike the positions around it.
        EXPECT_EQ(r->phase, 0xFFFFFFFFu);
    }
    EXPECT_EQ(s0.position_valid, 0);
    EXPECT_EQ(s0.frame_position, 0u);
    EXPECT_EQ(s0.sample_position, 0u);
    EXPECT_EQ(f.engine().input_buffers[1][17], 0);
    EXPECT_EQ(f.engine().output_buffers[0][3], 0.0f);
    EXPECT_TRUE(f.engine().getRunEraseHead());
    EXPECT_EQ(f.manager().timing.engine_zero_time, 0xFFFFFFFFu);
    EXPECT_EQ(f.manager().engine_running, 1);
}

} // namespace
} // namespace audio_test
