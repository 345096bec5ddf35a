// The engine's life as the family runs it: starts, pauses, resumes and stops with the hardware
// calls and status resets they imply, the I/O fence, configuration changes as flags, and the
// time stamps' status record.
#include "platform/audio/IOAudioEngineUserClient.h"
#include "tests/platform/audio/AudioTestWorld.h"
#include "tests/platform/audio/RecordingEngine.h"

#include <gtest/gtest.h>

namespace audio_test {
namespace {

// An engine activated on a world of its own. The destructor's body runs before the members are
// destroyed, so the rig's reference is dropped while the world still exists; the world then takes
// the device down.
struct EngineRig {
    EngineRig() {
        engine = new RecordingEngine;
        engine->init(nullptr);
        // EXPECT is used because a fatal ASSERT returns from the function, which GoogleTest does
        // not allow in a constructor.
        EXPECT_TRUE(world.activate(engine));
    }
    ~EngineRig() { engine->release(); }
    void gated(const std::function<void()>& body) { world.on_work_loop(body); }

    AudioTestWorld world;
    RecordingEngine* engine = nullptr;
};

enum class Step { Start, Stop, Pause, Resume, AddClient, DropClient };

// What a list of steps must lead to. starts and stops count hardware calls, not steps, so a step
// that changes nothing leaves them alone. In the cases below the generation equals the number of
// starts, because each hardware start goes with one status reset, and io_open is true just where
// the engine ends up running.
struct TransitionCase {
    const char* name;
    std::vector<Step> steps;
    IOAudioEngineState state;
    int starts;
    int stops;
    UInt32 generation; // status resets
    bool io_open;
};

class EngineTransitions : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(EngineTransitions, EndInTheStateWithTheHardwareCallsItImplies) {
    EngineRig rig;
    // All steps run in one gated call, and the results are read only after it has returned.
    rig.gated([&] {
        for (Step step : GetParam().steps) {
            switch (step) {
            case Step::Start:
                rig.engine->startAudioEngine();
                break;
            case Step::Stop:
                rig.engine->stopAudioEngine();
                break;
            case Step::Pause:
                rig.engine->pauseAudioEngine();
                break;
            case Step::Resume:
                rig.engine->resumeAudioEngine();
                break;
            case Step::AddClient:
                rig.engine->incrementActiveUserClients();
                break;
            case Step::DropClient:
                rig.engine->decrementActiveUserClients();
                break;
            }
        }
    });
    const TransitionCase& c = GetParam();
    EXPECT_EQ(rig.engine->getState(), c.state);
    EXPECT_EQ(rig.engine->starts, c.starts);
    EXPECT_EQ(rig.engine->stops, c.stops);
    EXPECT_EQ(rig.engine->getStatusGeneration(), c.generation);
    // Probes the fence from outside the work loop. A begin that succeeded is ended at once, so
    // that no client I/O is still open when the rig is torn down.
    const bool open = rig.engine->beginClientIO();
    if (open) {
        rig.engine->endClientIO();
    }
    EXPECT_EQ(open, c.io_open);
}

// In ResumeStartsAgainWithANewStatus, AddClient makes the first start, Pause the only stop, and
// Resume the second start with a second reset, giving 2, 1, 2. In ResumeWithoutClientsEndsStopped,
// the client leaves during the pause, when the hardware is already stopped, so stops stays at 1;
// Resume then finds no client, and the engine goes to stopped with starts still at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineTransitions,
    ::testing::Values(
        TransitionCase{"Stopped", {}, kIOAudioEngineStopped, 0, 0, 0, false},
        TransitionCase{
            "FirstClientStarts", {Step::AddClient}, kIOAudioEngineRunning, 1, 0, 1, true},
        TransitionCase{"SecondClientChangesNothing",
                       {Step::AddClient, Step::AddClient},
                       kIOAudioEngineRunning,
                       1,
                       0,
                       1,
                       true},
        TransitionCase{"LastClientStops",
                       {Step::AddClient, Step::AddClient, Step::DropClient, Step::DropClient},
                       kIOAudioEngineStopped,
                       1,
                       1,
                       1,
                       false},
        TransitionCase{"PauseStopsTheHardware",
                       {Step::AddClient, Step::Pause},
                       kIOAudioEnginePaused,
                       1,
                       1,
                       1,
                       false},
        TransitionCase{"PausingTwiceStopsOnce",
                       {Step::AddClient, Step::Pause, Step::Pause},
                       kIOAudioEnginePaused,
                       1,
                       1,
                       1,
                       false},
        TransitionCase{"ResumeStartsAgainWithANewStatus",
                       {Step::AddClient, Step::Pause, Step::Resume},
                       kIOAudioEngineRunning,
                       2,
                       1,
                       2,
                       true},
        TransitionCase{"ResumeWithoutClientsEndsStopped",
                       {Step::AddClient, Step::Pause, Step::DropClient, Step::Resume},
                       kIOAudioEngineStopped,
                       1,
                       1,
                       1,
                       false},
        TransitionCase{"StopWhilePausedDoesNotStopTwice",
                       {Step::AddClient, Step::Pause, Step::Stop},
                       kIOAudioEngineStopped,
                       1,
                       1,
                       1,
                       false},
        TransitionCase{"PauseOfAStoppedEngineDoesNothing",
                       {Step::Pause, Step::Resume},
                       kIOAudioEngineStopped,
                       0,
                       0,
                       0,
                       false},
        TransitionCase{"ResumeOfARunningEngineDoesNothing",
                       {Step::AddClient, Step::Resume},
                       kIOAudioEngineRunning,
                       1,
                       0,
                       1,
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineState, AFailedHardwareStartLeavesTheEngineStoppedAndTheClientUncounted) {
    EngineRig rig;
    // Set before the first client arrives, since that is what triggers the hardware start.
    rig.engine->start_result = kIOReturnNoResources;
    // Starts out as success, so the check below also fails if the gated body never runs.
    IOReturn result = kIOReturnSuccess;
    rig.gated([&] { result = rig.engine->incrementActiveUserClients(); });
    EXPECT_EQ(result, kIOReturnNoResources);
    EXPECT_EQ(rig.engine->getState(), kIOAudioEngineStopped);
    EXPECT_EQ(rig.engine->getNumActiveUserClients(), 0u);
    EXPECT_FALSE(rig.engine->beginClientIO());
}

// A change in progress is a flag and not a depth: two begins are ended by one complete, and the
// second complete finds nothing in progress and is not counted. The totals are therefore 2 begun
// and 1 completed.
TEST(EngineState, ConfigurationChangesMayBeginMoreOftenThanTheyComplete) {
    EngineRig rig;
    rig.gated([&] {
        rig.engine->beginConfigurationChange();
        rig.engine->beginConfigurationChange();
    });
    EXPECT_TRUE(rig.engine->configurationChangeInProgress());
    rig.gated([&] { rig.engine->completeConfigurationChange(); });
    EXPECT_FALSE(rig.engine->configurationChangeInProgress());
    rig.gated([&] { rig.engine->completeConfigurationChange(); });
    EXPECT_EQ(rig.engine->begunConfigurationChanges(), 2);
    EXPECT_EQ(rig.engine->completedConfigurationChanges(), 1);
    // Cancelling clears the flag, so the complete right after it has nothing to finish and the
    // total stays at 1.
    rig.gated([&] {
        rig.engine->beginConfigurationChange();
        rig.engine->cancelConfigurationChange();
        rig.engine->completeConfigurationChange();
    });
    EXPECT_EQ(rig.engine->completedConfigurationChanges(), 1);
}

// The first argument of takeTimeStamp says whether a loop is counted: false records the time and
// leaves the count at 0, true raises it. A given time is stored as it is; a null one stands for
// the current time.
TEST(EngineState, TimeStampsCountLoopsAndAResetStartsANewGeneration) {
    EngineRig rig;
    AbsoluteTime first = 1000;
    AbsoluteTime wrap = 321000;
    rig.engine->takeTimeStamp(false, &first);
    EXPECT_EQ(rig.engine->getStatus()->fCurrentLoopCount, 0u);
    EXPECT_EQ(rig.engine->getStatus()->fLastLoopTime, first);
    rig.engine->takeTimeStamp(true, &wrap);
    EXPECT_EQ(rig.engine->getStatus()->fCurrentLoopCount, 1u);
    EXPECT_EQ(rig.engine->getStatus()->fLastLoopTime, wrap);
    // Virtual time has stood at 0 until here in spite of the explicit stamps, so 5 ms later the
    // current time is 5,000,000 ns.
    rig.world.run_for(5ms);
    rig.engine->takeTimeStamp(true, nullptr);
    EXPECT_EQ(rig.engine->getStatus()->fCurrentLoopCount, 2u);
    EXPECT_EQ(rig.engine->getStatus()->fLastLoopTime, 5000000u);

    // Compared with the value read here, so the check does not depend on how many resets came
    // before. The reset clears the count and the time but moves the generation forward, which sets
    // the cleared record apart from the earlier one.
    const UInt32 generation = rig.engine->getStatusGeneration();
    rig.engine->resetStatusBuffer();
    EXPECT_EQ(rig.engine->getStatus()->fCurrentLoopCount, 0u);
    EXPECT_EQ(rig.engine->getStatus()->fLastLoopTime, 0u);
    EXPECT_EQ(rig.engine->getStatusGeneration(), generation + 1);
}

TEST(EngineState, NotificationsReachTheConnectedClients) {
    EngineRig rig;
    // The handler keeps a reference to this vector, so the client is closed before the test
    // returns.
    std::vector<UInt32> heard;
    IOAudioEngineUserClient* client = nullptr;
    rig.world.on_thread([&] {
        IOUserClient* opened = nullptr;
        ASSERT_EQ(rig.engine->newUserClient(kernel_task, nullptr, 0, &opened), kIOReturnSuccess);
        client = OSDynamicCast(IOAudioEngineUserClient, opened);
        client->setNotificationHandler([&](UInt32 type, IOAudioStream*) { heard.push_back(type); });
        // As the only client, it starts the engine and, by stopping, stops it again, which gives
        // the first two notifications.
        client->startClient();
        client->stopClient();
    });
    rig.gated([&] {
        rig.engine->beginConfigurationChange();
        rig.engine->completeConfigurationChange();
    });
    // Beginning a configuration change is silent; only its completion adds the third notification.
    EXPECT_EQ(heard, (std::vector<UInt32>{kIOAudioEngineStartedNotification,
                                          kIOAudioEngineStoppedNotification,
                                          kIOAudioEngineChangeNotification}));
    rig.world.on_thread([&] { client->clientClose(); });
    // After closing, the object lives on through the test's reference but has no engine, so
    // starting it must fail with an error instead of reaching the old engine.
    EXPECT_EQ(client->getAudioEngine(), nullptr);
    EXPECT_EQ(client->startClient(), kIOReturnNotAttached);
    client->release();
}

} // namespace
} // namespace audio_test
