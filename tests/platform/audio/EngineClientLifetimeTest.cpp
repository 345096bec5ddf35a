// An engine and the clients opened on it let go of each other: whether a client closed its
// connection or was left open, once the device deactivates the engine only the references
// the test holds remain on the engine, its stream and the client.
#include "platform/audio/IOAudioEngineUserClient.h"
#include "platform/audio/IOAudioStream.h"
#include "tests/platform/audio/AudioTestWorld.h"
#include "tests/platform/audio/RecordingEngine.h"

#include <gtest/gtest.h>
#include <vector>

namespace audio_test {
namespace {

// The two cases differ only in whether the client closes its connection before the engine is
// deactivated; both must end with the same reference counts.
struct LifetimeCase {
    const char* name;
    bool close_first;
};

class EngineClientLifetime : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(EngineClientLifetime, OnlyTheTestsReferencesRemainOnceTheEngineIsDeactivated) {
    AudioTestWorld world;
    // The test owns the reference that comes with new, here and for the stream, and gives it up in
    // the last lines. A count of 1 at the end therefore means that nobody else holds the object.
    auto* engine = new RecordingEngine;
    engine->init(nullptr);
    ASSERT_TRUE(world.activate(engine));
    auto* stream = new IOAudioStream;
    stream->initWithAudioEngine(engine, kIOAudioStreamDirectionOutput, 1);
    // Two channels with 24 significant bits in 32-bit words.
    const IOAudioStreamFormat format{2,
                                     kIOAudioStreamSampleFormatLinearPCM,
                                     kIOAudioStreamNumericRepresentationSignedInt,
                                     24,
                                     32,
                                     kIOAudioStreamAlignmentLowByte,
                                     kIOAudioStreamByteOrderBigEndian,
                                     kIOAudioStreamMixable,
                                     0};
    const IOAudioSampleRate rate{48000, 0};
    engine->setSampleRate(&rate);
    stream->addAvailableFormat(&format, &rate, &rate);
    world.on_work_loop([&] {
        ASSERT_EQ(engine->addAudioStream(stream), kIOReturnSuccess);
        ASSERT_EQ(stream->setFormat(&format), kIOReturnSuccess);
    });

    // 64 frames of two channels, 128 floats or 512 bytes. It lives outside the thread's body
    // because a client left open keeps the buffer registered after that body returns.
    std::vector<float> samples(64 * 2);
    IOAudioEngineUserClient* client = nullptr;
    world.on_thread([&] {
        IOUserClient* opened = nullptr;
        ASSERT_EQ(engine->newUserClient(kernel_task, nullptr, 0, &opened), kIOReturnSuccess);
        client = OSDynamicCast(IOAudioEngineUserClient, opened);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->startClient(), kIOReturnSuccess);
        EXPECT_EQ(client->registerBuffer64(stream, reinterpret_cast<uintptr_t>(samples.data()),
                                           static_cast<UInt32>(samples.size() * sizeof(float)), 0),
                  kIOReturnSuccess);
        if (GetParam().close_first) {
            client->clientClose();
        }
    });
    // A failed assertion inside the lambda only leaves the lambda, so the pointer is checked again
    // before the test uses it.
    ASSERT_NE(client, nullptr);
    // The registered buffer makes the stream count the client; closing has already undone that in
    // the first case.
    EXPECT_EQ(stream->getNumClients(), GetParam().close_first ? 0u : 1u);

    // For the client left open, this is the step that must detach it from the engine and the
    // stream.
    world.on_work_loop([&] { world.device()->deactivateAllAudioEngines(); });
    EXPECT_EQ(engine->getState(), kIOAudioEngineStopped);
    EXPECT_EQ(stream->getNumClients(), 0u);
    // The client object outlives its connection through the test's reference, and must then report
    // null instead of an engine it no longer belongs to.
    EXPECT_EQ(client->getProvider(), nullptr);
    EXPECT_EQ(client->getAudioEngine(), nullptr);
    EXPECT_EQ(client->getRetainCount(), 1);
    EXPECT_EQ(stream->getRetainCount(), 1);
    EXPECT_EQ(engine->getRetainCount(), 1);
    client->release();
    stream->release();
    engine->release();
}

// The lambda supplies the test names, which GoogleTest requires to be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, EngineClientLifetime,
                         ::testing::Values(LifetimeCase{"ClosedClient", true},
                                           LifetimeCase{"ClientLeftOpen", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace audio_test
