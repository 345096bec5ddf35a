// The HAL stand-in against an engine with simulated hardware: the ramp it plays comes back
// sample for sample at the offset its cycle geometry implies, across buffer wraps and clock
// drift, and it stops and re-synchronises when the engine pauses, resumes, stops and starts.
#include "platform/audio/HalStandIn.h"

#include "tests/platform/audio/AudioTestWorld.h"
#include "tests/platform/audio/FakeAudioEngine.h"
#include "tests/platform/audio/RampClient.h"

#include <gtest/gtest.h>

namespace audio_test {
namespace {

constexpr uint32_t kIoFrames = 512;

struct Rig {
    explicit Rig(const FakeEngineConfig& config) {
        engine = new FakeAudioEngine;
        engine->init(nullptr);
        engine->configure(config);
        EXPECT_TRUE(world.activate(engine));
        hal = std::make_unique<HalStandIn>(world.machine(), client, HalOptions{kIoFrames});
    }
    ~Rig() {
        hal.reset();
        engine->release();
    }
    // The recorded index of ramp index i: input starts at frame 0 and output at
    // N + input offset + output offset of the same sync, looped back `delay` frames later.
    static int64_t ExpectedOffset(const FakeEngineConfig& config) {
        return kIoFrames + config.input_offset + config.output_offset + config.loop_delay_frames;
    }

    AudioTestWorld world;
    FakeAudioEngine* engine = nullptr;
    RampClient client;
    std::unique_ptr<HalStandIn> hal;
};

struct RoundTripCase {
    const char* name;
    double ppm;
    uint32_t loop_delay;
    uint32_t buffer_frames;
};

class HalRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(HalRoundTrip, RampComesBackAtTheGeometrysOffset) {
    FakeEngineConfig config;
    config.ppm = GetParam().ppm;
    config.loop_delay_frames = GetParam().loop_delay;
    config.buffer_frames = GetParam().buffer_frames;
    Rig rig(config);
    rig.hal->start(rig.engine);
    rig.world.run_for(3s);

    ASSERT_TRUE(rig.hal->synchronised());
    const RampCheck check = CheckRamp(rig.client.recorded);
    EXPECT_EQ(check.mismatched_samples, 0);
    ASSERT_EQ(check.segments.size(), 1u);
    EXPECT_EQ(check.segments[0].offset, Rig::ExpectedOffset(config));
    // Everything after the leading silence follows the ramp: 3 s hold many buffer wraps.
    EXPECT_EQ(check.segments[0].first_frame, Rig::ExpectedOffset(config));
    EXPECT_EQ(check.segments[0].first_frame + check.segments[0].frames,
              static_cast<int64_t>(rig.client.recorded[0].size()));
    EXPECT_GT(check.segments[0].frames, 20 * int64_t{config.buffer_frames});
    // No conversion ever ran past the buffer's end: the HAL split at the wrap.
    EXPECT_LE(rig.engine->widest_call_end, config.buffer_frames);
    EXPECT_EQ(rig.hal->stats().io_errors, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HalRoundTrip,
    ::testing::Values(RoundTripCase{"Nominal", 0, 0, 4096},
                      RoundTripCase{"Fast100ppm", 100, 0, 4096},
                      RoundTripCase{"Slow100ppm", -100, 0, 4096},
                      RoundTripCase{"LoopDelay37", 0, 37, 4096},
                      // A buffer that is not a multiple of the cycle: wraps fall mid-cycle.
                      RoundTripCase{"OddBuffer", 50, 5, 3001}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HalStandIn, WaitsForTheFirstTimeStampBeforeAnyIo) {
    FakeEngineConfig config;
    config.start_delay = 200ms;
    Rig rig(config);
    rig.hal->start(rig.engine);
    rig.world.run_for(150ms);
    EXPECT_EQ(rig.hal->last_request_result(), kIOReturnSuccess);
    EXPECT_EQ(rig.engine->getState(), kIOAudioEngineRunning);
    EXPECT_FALSE(rig.hal->synchronised());
    EXPECT_EQ(rig.engine->clips + rig.engine->converts, 0u);
    rig.world.run_for(200ms);
    EXPECT_TRUE(rig.hal->synchronised());
    EXPECT_GT(rig.engine->clips, 0u);
}

TEST(HalStandIn, PauseIsAFenceAndResumeReSynchronises) {
    FakeEngineConfig config;
    Rig rig(config);
    rig.hal->start(rig.engine);
    rig.world.run_for(1s);
    ASSERT_TRUE(rig.hal->synchronised());

    rig.world.on_work_loop([&] { rig.engine->pauseAudioEngine(); });
    const uint64_t conversions = rig.engine->clips + rig.engine->converts;
    rig.world.run_for(500ms);
    EXPECT_EQ(rig.engine->getState(), kIOAudioEnginePaused);
    EXPECT_EQ(rig.engine->clips + rig.engine->converts, conversions);
    EXPECT_FALSE(rig.hal->synchronised());

    rig.world.on_work_loop([&] { rig.engine->resumeAudioEngine(); });
    rig.world.run_for(1s);
    EXPECT_TRUE(rig.hal->synchronised());
    EXPECT_EQ(rig.hal->stats().synchronisations, 2u);
    EXPECT_EQ(rig.hal->stats().notifications[kIOAudioEnginePausedNotification], 1u);
    EXPECT_EQ(rig.hal->stats().notifications[kIOAudioEngineResumedNotification], 1u);

    // Two segments, each following the ramp at the same offset: the pause cost frames, not
    // alignment.
    const RampCheck check = CheckRamp(rig.client.recorded);
    EXPECT_EQ(check.mismatched_samples, 0);
    ASSERT_EQ(check.segments.size(), 2u);
    EXPECT_EQ(check.segments[0].offset, Rig::ExpectedOffset(config));
    EXPECT_EQ(check.segments[1].offset, Rig::ExpectedOffset(config));
}

TEST(HalStandIn, StopStopsTheEngineAndAStartSynchronisesAgain) {
    FakeEngineConfig config;
    Rig rig(config);
    rig.hal->start(rig.engine);
    rig.world.run_for(500ms);
    ASSERT_TRUE(rig.hal->synchronised());

    rig.hal->stop();
    rig.world.run_for(100ms);
    EXPECT_FALSE(rig.hal->connected());
    EXPECT_EQ(rig.engine->getState(), kIOAudioEngineStopped);
    EXPECT_EQ(rig.engine->getNumActiveUserClients(), 0u);
    EXPECT_FALSE(rig.engine->hardware_running());

    rig.hal->start(rig.engine);
    rig.world.run_for(500ms);
    EXPECT_TRUE(rig.hal->synchronised());
    EXPECT_EQ(rig.hal->stats().synchronisations, 2u);
    const RampCheck check = CheckRamp(rig.client.recorded);
    EXPECT_EQ(check.mismatched_samples, 0);
    ASSERT_EQ(check.segments.size(), 2u);
    EXPECT_EQ(check.segments[1].offset, Rig::ExpectedOffset(config));
}

TEST(HalStandIn, FollowsAnEngineThatGoesAway) {
    Rig rig(FakeEngineConfig{});
    rig.hal->start(rig.engine);
    rig.world.run_for(300ms);
    ASSERT_TRUE(rig.hal->synchronised());
    rig.world.on_work_loop([&] { rig.world.device()->deactivateAllAudioEngines(); });
    rig.world.run_for(50ms);
    EXPECT_FALSE(rig.hal->connected());
    EXPECT_EQ(rig.engine->getState(), kIOAudioEngineStopped);
}

} // namespace
} // namespace audio_test
