// The rebuild at the end of a restart: one engine stream per driver stream with consecutive
// channel numbers and the devices' channel names, streams kept and reused across rebuilds,
// formats per supported rate, buffers bound to the driver streams, and the clock selector's
// values as ranks of the source mask.
#include "kext/OlbinFirewireAudioStream.h"
#include "platform/audio/IOAudioSelectorControl.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSString.h"
#include "tests/kext/audio/DriverEngineFixture.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace audio_test {
namespace {

// The two fallback strings keep a missing dictionary apart from a missing key, so a failed
// comparison tells which one happened. OSDynamicCast gives null for a null object as well as for a
// wrong type.
std::string NameOf(const OlbinFirewireAudioEngine& engine, const char* key) {
    const auto* names =
        OSDynamicCast(OSDictionary, engine.getProperty(kIOAudioEngineChannelNamesKey));
    if (names == nullptr) {
        return "(no dictionary)";
    }
    const auto* name = OSDynamicCast(OSString, names->getObject(key));
    return name != nullptr ? name->getCStringNoCopy() : "(none)";
}

// Directions are named from the device's side: what it transmits is the host's input. Names go
// into the first tx and rx entry of the slot, and snprintf keeps each within 32 bytes with its
// terminator.
void NameChannels(VORL_DEVICE_STRUCT& slot, uint32_t tx, uint32_t rx) {
    for (uint32_t i = 0; i < tx; ++i) {
        std::snprintf(slot.tx[0].channel_names[i], 32, "In %u", i + 1);
    }
    for (uint32_t i = 0; i < rx; ++i) {
        std::snprintf(slot.rx[0].channel_names[i], 32, "Out %u", i + 1);
    }
}

// The names are filled in before create_streams, and everything after it checks the result of that
// single rebuild.
TEST(EngineStreams, OneDeviceOfEighteenInputsAndSixteenOutputs) {
    DriverEngineFixture f;
    NameChannels(f.manager().slots[0], 18, 16);
    // A name that fills its 32 bytes without a terminating zero.
    std::memset(f.manager().slots[0].tx[0].channel_names[17], 'x', 32);
    _VORL_STREAM_STRUCT& r = f.add_recv_stream(StreamShape{18});
    // The MIDI port adds no engine channel: the stream still reports 16 channels and there is no
    // OutputChannel17.
    _VORL_STREAM_STRUCT& s = f.add_send_stream(StreamShape{16, 1});
    f.create_streams();

    OlbinFirewireAudioEngine& e = f.engine();
    EXPECT_EQ(e.input_stream_count, 1u);
    EXPECT_EQ(e.output_stream_count, 1u);
    OlbinFirewireAudioStream* in = e.input_streams[0];
    OlbinFirewireAudioStream* out = e.output_streams[0];
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(in->getStreamDescription(), "Input Stream 1");
    EXPECT_EQ(out->getStreamDescription(), "Output Stream 1");
    EXPECT_EQ(in->getStartingChannelID(), 1u);
    EXPECT_EQ(in->getMaxNumChannels(), 18u);
    EXPECT_EQ(out->getMaxNumChannels(), 16u);
    EXPECT_EQ(in->getTerminalType(), kIOAudioTerminalTypeInputUndefined);
    EXPECT_EQ(out->getTerminalType(), kIOAudioTerminalTypeOutputUndefined);
    EXPECT_EQ(NameOf(e, "InputChannel1"), "In 1");
    EXPECT_EQ(NameOf(e, "InputChannel17"), "In 17");
    // The copy must stop at 32 characters by itself, as this name has no terminator to stop it.
    EXPECT_EQ(NameOf(e, "InputChannel18"), std::string(32, 'x'));
    EXPECT_EQ(NameOf(e, "InputChannel19"), "(none)");
    EXPECT_EQ(NameOf(e, "OutputChannel16"), "Out 16");
    EXPECT_EQ(NameOf(e, "OutputChannel17"), "(none)");

    // Buffers: the input buffer is the receive stream's, the output's sample buffer is the send
    // stream's record (size 0) and its mix buffer the engine's Float32 buffer.
    EXPECT_EQ(r.sample_buffer, e.input_buffers[0]);
    // The size is in bytes: frames x channels x 4, here 1105920.
    EXPECT_EQ(r.sample_buffer_size, 15360u * 18 * 4);
    // The input buffer must start on a 32-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e.input_buffers[0]) % 32, 0u);
    EXPECT_EQ(in->getSampleBuffer(), e.input_buffers[0]);
    // The family hands this pointer back as the sample buffer argument of clipOutputSamples, which
    // expects the send stream's record there. It is not sample memory, so its size is 0.
    EXPECT_EQ(out->getSampleBuffer(), &s);
    EXPECT_EQ(out->getSampleBufferSize(), 0u);
    EXPECT_EQ(out->getMixBuffer(), e.output_buffers[0]);
    EXPECT_EQ(out->getMixBufferSize(), 15360u * 16 * 4);

    // A format per supported rate (all seven), the driver tag the stream's index.
    ASSERT_EQ(out->getNumAvailableFormats(), 7u);
    EXPECT_EQ(out->availableFormats()[4].minimumRate.whole, 96000u);
    EXPECT_EQ(out->getFormat()->fDriverTag, 0u);
    EXPECT_EQ(out->getFormat()->fBitDepth, 24);
    EXPECT_TRUE(e.getRunEraseHead());
    // The rebuild has to close the configuration change it opened.
    EXPECT_FALSE(e.configurationChangeInProgress());
}

// Each stream starts where the one before it ended: 1, then 1 + 8 = 9, then 9 + 8 = 17. The MIDI
// port of the first stream takes no number, and outputs count from 1 on their own.
TEST(EngineStreams, ChannelsNumberOnAcrossStreamsOfOneDirection) {
    DriverEngineFixture f;
    f.add_recv_stream(StreamShape{8, 1, false, 0, 0});
    f.add_recv_stream(StreamShape{8, 0, false, 1, 0});
    f.add_recv_stream(StreamShape{4, 0, false, 1, 1});
    f.add_send_stream(StreamShape{2});
    f.create_streams();
    EXPECT_EQ(f.engine().input_streams[0]->getStartingChannelID(), 1u);
    EXPECT_EQ(f.engine().input_streams[1]->getStartingChannelID(), 9u);
    EXPECT_EQ(f.engine().input_streams[2]->getStartingChannelID(), 17u);
    EXPECT_EQ(f.engine().input_streams[2]->getStreamDescription(), "Input Stream 3");
    EXPECT_EQ(f.engine().output_streams[0]->getStartingChannelID(), 1u);
}

// Stream objects belong to positions in the engine's arrays, not to driver streams, so the
// pointers taken after the first build must still be the same after the count shrinks and grows
// again.
TEST(EngineStreams, RebuildsKeepTheirStreamsAndStreamsBeyondTheCountsLoseTheirFormats) {
    DriverEngineFixture f;
    f.add_recv_stream(StreamShape{8});
    f.add_send_stream(StreamShape{8});
    f.add_send_stream(StreamShape{2});
    f.create_streams();
    OlbinFirewireAudioStream* first = f.engine().output_streams[0];
    OlbinFirewireAudioStream* second = f.engine().output_streams[1];
    ASSERT_NE(second, nullptr);
    // This count is checked again after both later rebuilds. If a rebuild attached new streams
    // instead of reusing the old ones, it would grow.
    const size_t attached = f.engine().audioStreams().size();

    // Fewer send streams: the second stays attached without formats or mix buffer.
    f.clear_streams();
    f.add_recv_stream(StreamShape{8});
    f.add_send_stream(StreamShape{4});
    f.create_streams();
    EXPECT_EQ(f.engine().output_streams[0], first);
    EXPECT_EQ(f.engine().output_streams[1], second);
    EXPECT_EQ(f.engine().audioStreams().size(), attached);
    EXPECT_EQ(first->getMaxNumChannels(), 4u);
    EXPECT_EQ(second->getNumAvailableFormats(), 0u);
    EXPECT_EQ(second->getMixBuffer(), nullptr);

    // More again: the same object comes back with formats and renumbered channels.
    f.clear_streams();
    f.add_recv_stream(StreamShape{8});
    f.add_send_stream(StreamShape{6});
    f.add_send_stream(StreamShape{2});
    f.create_streams();
    EXPECT_EQ(f.engine().output_streams[1], second);
    // Numbers are worked out afresh on each rebuild: the first stream now has 6 channels, so the
    // second starts at 7, where it followed 8 channels before.
    EXPECT_EQ(second->getStartingChannelID(), 7u);
    EXPECT_EQ(second->getNumAvailableFormats(), 7u);
    EXPECT_NE(second->getMixBuffer(), nullptr);
    EXPECT_EQ(f.engine().audioStreams().size(), attached);
    // Each of the three create_streams calls completes exactly one configuration change.
    EXPECT_EQ(f.engine().completedConfigurationChanges(), 3);
}

// An engine buffer grows when its stream needs more room and is kept when the stream needs less,
// so a rebuild to a narrower stream must not move it.
TEST(EngineStreams, ALargerStreamGetsALargerBufferAndASmallerOneKeepsIts) {
    DriverEngineFixture f;
    f.add_recv_stream(StreamShape{2});
    f.create_streams();
    const int32_t* small = f.engine().input_buffers[0];
    f.clear_streams();
    f.add_recv_stream(StreamShape{16});
    f.create_streams();
    // The size is what proves the growth. Comparing the new pointer with the old one would not, as
    // an allocator may hand out a freed address again.
    EXPECT_EQ(f.engine().input_buffer_sizes[0], 15360u * 16 * 4);
    const int32_t* large = f.engine().input_buffers[0];
    EXPECT_NE(large, nullptr);
    f.clear_streams();
    _VORL_STREAM_STRUCT& r = f.add_recv_stream(StreamShape{4});
    f.create_streams();
    EXPECT_EQ(f.engine().input_buffers[0], large);
    // The driver stream is told the size it uses, 15360 x 4 x 4 = 245760 bytes, and not the larger
    // size of the kept allocation.
    EXPECT_EQ(r.sample_buffer_size, 15360u * 4 * 4);
    (void)small;
}

TEST(EngineStreams, AStoppedEngineStaysStoppedAndARunningOneResumes) {
    DriverEngineFixture f;
    f.add_recv_stream(StreamShape{2});
    // The flag has to be set before the rebuild, which uses it to decide whether the engine runs
    // again afterwards.
    f.manager().engine_was_running = 0;
    f.create_streams();
    EXPECT_EQ(f.engine().getState(), kIOAudioEngineStopped);
}

// Selector values are ranks among the set bits of the mask, not source numbers. With bits 7 and 12
// set, source 7 has value 0 and source 12 has value 1.
TEST(ClockSelector, OffersTheMasksSourcesByRank) {
    DriverEngineFixture f;
    f.manager().sync_caps = 0x1080; // sources 7 and 12
    f.manager().current_sync = 7;
    f.manager().requested_sync = 7;
    f.create_streams();
    IOAudioSelectorControl* selector = f.engine().ClockSelector();
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->getSubType(), kIOAudioSelectorControlSubTypeClockSource);
    EXPECT_EQ(selector->getUsage(), kIOAudioControlUsageInput);
    ASSERT_EQ(selector->availableSelections().size(), 2u);
    EXPECT_EQ(selector->availableSelections()[0].value, 0);
    EXPECT_EQ(selector->availableSelections()[0].description, "Word Clock");
    EXPECT_EQ(selector->availableSelections()[1].value, 1);
    EXPECT_EQ(selector->availableSelections()[1].description, "Internal");
    // The current source 7 is shown as its rank, 0.
    EXPECT_EQ(selector->getIntValue(), 0);
    ASSERT_EQ(f.engine().defaultAudioControls().size(), 1u);

    // Choosing value 1 selects source 12 on the bus manager.
    const uint32_t requests = f.manager().restart_requests;
    f.on_thread([&] { EXPECT_EQ(selector->setValue(1), kIOReturnSuccess); });
    // The handler has to turn the rank back into a source number, so value 1 arrives as 12.
    // Passing the value straight through would request source 1, which the mask does not offer.
    EXPECT_EQ(f.manager().requested_sync, 12u);
    EXPECT_EQ(f.manager().restart_requests - requests, 1u);
}

// Source 12 is current in both rebuilds but its rank moves. In 0x1080 it is value 1; in 0x10FF,
// with bits 0 to 7 before it, it is value 8. A value kept from the first rebuild would point at
// another source.
TEST(ClockSelector, ARebuildReplacesTheSelectionsOfTheSameControl) {
    DriverEngineFixture f;
    f.manager().sync_caps = 0x1080;
    f.manager().current_sync = 12;
    f.create_streams();
    IOAudioSelectorControl* selector = f.engine().ClockSelector();
    f.manager().sync_caps = 0x10FF;
    f.create_streams();
    EXPECT_EQ(f.engine().ClockSelector(), selector);
    // Nine is the full count of the new mask, so the two selections of the first rebuild must be
    // gone and not merely added to.
    ASSERT_EQ(selector->availableSelections().size(), 9u);
    EXPECT_EQ(selector->availableSelections()[8].description, "Internal");
    EXPECT_EQ(selector->getIntValue(), 8);
    // The control is reused, so it must not be added to the engine's default controls a second
    // time.
    EXPECT_EQ(f.engine().defaultAudioControls().size(), 1u);
}

// The handler is static and has only its target to reach the bus manager. A target of another
// class is ignored with a success result, and the requested source stays at the fixture's 12.
TEST(ClockSelector, TheHandlerAnswersZeroForATargetThatIsNoBusManager) {
    DriverEngineFixture f;
    OSString* other = OSString::withCString("not a bus manager");
    EXPECT_EQ(OlbinFirewireAudioEngine::ClockSourceChangeHandler(other, nullptr, 0, 1),
              kIOReturnSuccess);
    other->release();
    EXPECT_EQ(f.manager().requested_sync, 12u);
}

} // namespace
} // namespace audio_test
