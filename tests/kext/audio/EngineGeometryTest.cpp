// The engine's geometry and latencies by operation mode and rate: buffer frames, sample
// offsets, and the output latency of each rate group with the user's and the master's frames.
#include "tests/kext/audio/DriverEngineFixture.h"

#include <gtest/gtest.h>

namespace audio_test {
namespace {

// Offsets and latency are in frames, not packets. For mode 3 at 96 kHz a packet has 16 frames, so
// the input offset is (20 + 2) x 16 = 352, the output offset (14 + 2) x 16 = 256, and the buffer
// 16 x 80 x 14 = 17920.
struct GeometryCase {
    uint32_t mode;
    uint32_t rate;
    uint32_t buffer_frames;
    uint32_t input_offset;
    uint32_t output_offset;
    uint32_t output_latency; // without additions
};

class EngineGeometry : public ::testing::TestWithParam<GeometryCase> {};

// The engine's own buffer_frames and the value the audio family reports are checked side by side.
// They have to agree, since both describe the point where the same buffer wraps. The input latency
// stays 0 at each rate as long as nobody adds frames.
TEST_P(EngineGeometry, FollowsTheModeAndTheRate) {
    const GeometryCase& c = GetParam();
    DriverEngineFixture f;
    f.set_rate(c.rate, c.mode);
    const OlbinFirewireAudioEngine& e = f.engine();
    EXPECT_EQ(e.buffer_frames, c.buffer_frames);
    EXPECT_EQ(e.getNumSampleFramesPerBuffer(), c.buffer_frames);
    EXPECT_EQ(e.getInputSampleOffset(), c.input_offset);
    EXPECT_EQ(e.getOutputSampleOffset(), c.output_offset);
    EXPECT_EQ(e.getOutputSampleLatency(), c.output_latency);
    EXPECT_EQ(e.getInputSampleLatency(), 0u);
    EXPECT_EQ(f.engine().getSampleRate()->whole, c.rate);
}

// Frames per packet 8 / 16 / 32; groups 160 / 80 / 40; packets per group 10, 12, 14, 14 by
// mode; offsets (in packets) 14/2, 16/6, 18/10, 20/14, plus 2 from 88.2 kHz and 4 from 176.4.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineGeometry,
    ::testing::Values(GeometryCase{0, 44100, 8 * 160 * 10, 8 * 14, 8 * 2, 29},
                      GeometryCase{1, 48000, 15360, 8 * 16, 8 * 6, 29},
                      GeometryCase{2, 48000, 8 * 160 * 14, 8 * 18, 8 * 10, 29},
                      GeometryCase{3, 32000, 8 * 160 * 14, 8 * 20, 8 * 14, 29},
                      GeometryCase{1, 88200, 16 * 80 * 12, 16 * 18, 16 * 8, 59},
                      GeometryCase{3, 96000, 17920, 352, 256, 59},
                      GeometryCase{0, 96000, 16 * 80 * 10, 16 * 16, 16 * 4, 59},
                      GeometryCase{1, 176400, 32 * 40 * 12, 32 * 20, 32 * 10, 119},
                      GeometryCase{3, 192000, 32 * 40 * 14, 32 * 24, 32 * 18, 119}),
    [](const auto& info) {
        // Googletest needs unique alphanumeric case names, so a mode and rate pair may appear only
        // once in the table.
        return "Mode" + std::to_string(info.param.mode) + "At" + std::to_string(info.param.rate);
    });

// The added frames are all different, so a swapped or forgotten term shows in the sum. Input is 7
// + 100 = 107 with no base of its own; output is the 59 frames of the 96 kHz group + 11 + 200 =
// 270.
TEST(EngineLatency, AddsTheUsersAndTheMastersFramesAndTellsTheClients) {
    DriverEngineFixture f;
    f.set_rate(96000, 1);
    f.manager().reported_latency_input = 7;
    f.manager().reported_latency_output = 11;
    f.manager().master_input_latency = 100;
    f.manager().master_output_latency = 200;
    // The assignments above are plain stores. The engine's reported latencies are checked only
    // after this call has summed them.
    f.engine().UpdateReportedLatency();
    EXPECT_EQ(f.engine().getInputSampleLatency(), 107u);
    EXPECT_EQ(f.engine().getOutputSampleLatency(), 59u + 11 + 200);
    // Setting up the fixture may already have sent notifications, so only the last one is
    // compared.
    ASSERT_FALSE(f.engine_notifications().empty());
    EXPECT_EQ(f.engine_notifications().back(), kIOAudioEngineChangeNotification);
}

TEST(EngineLatency, TheDescriptionIsTheFirstDevicesName) {
    DriverEngineFixture f;
    EXPECT_EQ(f.engine().getDescription(), "Desk Model A");
}

} // namespace
} // namespace audio_test
