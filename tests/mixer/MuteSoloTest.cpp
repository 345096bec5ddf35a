// Mute and solo: each sequence of commands on mixer 0 of the Model D's description (8 channels)
// leaves the effective mutes M, the user's mutes W and the solos S, and sends the two mask events
// only after commands that touched the solo state.
#include "tests/mixer/CaseName.h"
#include "tests/mixer/MixerTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct MuteSoloCase {
    const char* name;
    std::vector<const char*> commands;
    uint32_t mutes, wasMuted, solos;
    int maskEvents;  // muteMask events sent by the whole sequence
};

const MuteSoloCase kCases[] = {
    {"mute without solo changes only M and W", {"mute:00+01=1"}, 0x2, 0x2, 0, 0},
    {"first solo mutes every other channel, also above the channel count",
     {"solo:00+02=1"}, ~0x4u, 0, 0x4, 1},
    {"solo off of the last soloed restores the user mutes",
     {"mute:00+01=1", "solo:00+02=1", "solo:00+02=0"}, 0x2, 0x2, 0, 2},
    {"a second solo opens its channel", {"solo:00+02=1", "solo:00+03=1"}, ~0xCu, 0, 0xC, 2},
    {"solo off of one of several leaves it open when the user had not muted it",
     {"solo:00+02=1", "solo:00+03=1", "solo:00+03=0"}, ~0xCu, 0, 0x4, 3},
    {"solo off of one of several mutes it again when the user had muted it",
     {"mute:00+03=1", "solo:00+02=1", "solo:00+03=1", "solo:00+03=0"}, ~0x4u, 0x8, 0x4, 3},
    {"muting the only soloed channel ends solo with the user mutes",
     {"mute:00+01=1", "solo:00+02=1", "mute:00+02=1"}, 0x6, 0x6, 0, 2},
    {"muting one of several soloed takes it out and changes nothing else",
     {"solo:00+02=1", "solo:00+03=1", "mute:00+03=1"}, ~0x4u, 0x8, 0x4, 3},
    {"muting a channel solo muted, while others are soloed, sends no masks",
     {"solo:00+02=1", "mute:00+05=1"}, ~0x4u, 0x20, 0x4, 1},
    {"unmuting a channel solo muted puts it into the solo set",
     {"solo:00+02=1", "mute:00+05=0"}, ~0x24u, 0, 0x24, 2},
    // Mended: unmuting toggled both bits, so the channel came back muted when solo ended.
    {"a channel unmuted during solo is open after solo",
     {"solo:00+02=1", "mute:00+05=0", "solo:00+05=0", "solo:00+02=0"}, 0, 0, 0, 4},
    // Mended: unmuting toggled, so unmuting an open channel muted it.
    {"mute 0 clears both bits", {"mute:00+01=1", "mute:00+01=0", "mute:00+01=0"}, 0, 0, 0, 0},
    // Mended: a second solo on a soloed channel toggled its mute bit.
    {"solo on a soloed channel changes nothing",
     {"solo:00+02=1", "solo:00+02=1"}, ~0x4u, 0, 0x4, 2},
    {"solo on a channel opened by a partial solo off keeps it open",
     {"solo:00+02=1", "solo:00+03=1", "solo:00+03=0", "solo:00+03=1"}, ~0xCu, 0, 0xC, 4},
    {"solo off of a channel not soloed changes nothing",
     {"solo:00+02=1", "solo:00+04=0"}, ~0x4u, 0, 0x4, 2},
};

class MuteSolo : public testing::TestWithParam<MuteSoloCase> {};

TEST_P(MuteSolo, LeavesMasksAndSendsMaskEvents)
{
    const MuteSoloCase& c = GetParam();
    RecordingEvents events;
    RecordingWrites writes;
    MixerState state(events, writes);
    loadModelD(state);
    for (const char* command : c.commands)
        state.command(command);

    const MixerRecord& mixer = state.model().mixers[0];
    EXPECT_EQ(mixer.mutes, c.mutes);
    EXPECT_EQ(mixer.wasMuted, c.wasMuted);
    EXPECT_EQ(mixer.solos, c.solos);
    const auto muteMasks = events.ofType(muteMask);
    const auto soloMasks = events.ofType(soloMask);
    ASSERT_EQ(muteMasks.size(), static_cast<size_t>(c.maskEvents));
    ASSERT_EQ(soloMasks.size(), static_cast<size_t>(c.maskEvents));
    if (c.maskEvents > 0) {
        EXPECT_EQ(muteMasks.back().value, static_cast<int32_t>(c.mutes));
        EXPECT_EQ(soloMasks.back().value, static_cast<int32_t>(c.solos));
        EXPECT_EQ(muteMasks.back().mixer, 0);
    }
    EXPECT_EQ(state.model().mixers[1].mutes, 0u) << "only the named mixer changes";
}

INSTANTIATE_TEST_SUITE_P(Sequences, MuteSolo, testing::ValuesIn(kCases), CaseName());

TEST(MuteSoloEvents, MaskEventsFollowTheCoefficientsOfTheCommand)
{
    RecordingEvents events;
    RecordingWrites writes;
    MixerState state(events, writes);
    loadModelD(state);
    state.announceLoaded();
    events.events.clear();
    state.command("solo:00+02=1");
    ASSERT_GE(events.events.size(), 2u);
    const auto& last = events.events;
    EXPECT_EQ(last[last.size() - 2].type, muteMask);
    EXPECT_EQ(last.back().type, soloMask);
    // The meter scales of the channels solo muted dropped to 0 before the masks were sent.
    const auto scales = events.ofType(channelMeterScale);
    EXPECT_EQ(scales.size(), 7u);
    for (const auto& e : scales)
        EXPECT_EQ(e.meterScale, 0.0f) << "channel " << e.channel;
}

}  // namespace
