// Coefficients, meter scales and their writes; Direct Out; reset; commands outside the model.
#include "tests/mixer/CaseName.h"

#include "mixer/MixerDescription.h"
#include "tests/mixer/MixerTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Starts from the loaded Model D without announcing it: loading leaves both recorders empty and
// the coefficients at zero, which several tests rely on.
class Engine : public testing::Test {
protected:
    Engine() : state(events, writes) { loadModelD(state); }

    const MixerRecord& mixer(int i) const { return state.model().mixers[i]; }
    // Rows are outputs and columns inputs. Mixer m feeds outputs 2m and 2m+1, left then right, so
    // mixer 1 owns rows 2 and 3.
    uint32_t coefficient(int output, int input) const
    {
        return state.model().coefficients[output][input];
    }

    // The recorders come before the state that refers to them, so they are built first and
    // destroyed last.
    RecordingEvents events;
    RecordingWrites writes;
    MixerState state;
};

// Gains are indexes from 0 to 130, with 101 as factor 1; pan takes effect from -50 to 50. A
// coefficient is channel gain times master gain times the pan share times 16384, truncated, and
// the meter scale is half the channel's own gain factor.
struct CoefficientCase {
    const char* name;
    int gain, masterGain, pan;
    bool masterMute;
    uint32_t left, right;
    float meterScale;
};

// At index 130 the factor is about 1.99526, so two of them give 1.99526 x 1.99526 x 16384, or
// 65225 after truncation. Panning lowers the far side linearly: at -25 the right side gets (50 -
// 25) / 50 of 16384, or 8192. At index 0 the factor is about 0.00001, which gives 0.16 and so 0,
// yet the meter scale is still 0.000005.
const CoefficientCase kCoefficientCases[] = {
    {"unity", 101, 101, 0, false, 16384, 16384, 0.5f},
    {"both at +6 dB stay below the clamp", 130, 130, 0, false, 65225, 65225, 0.99763f},
    {"channel at -9.5 dB", 60, 101, 0, false, 5488, 5488, 0.16749f},
    {"pan full right", 101, 101, 50, false, 0, 16384, 0.5f},
    {"pan a quarter left", 101, 101, -25, false, 16384, 8192, 0.5f},
    {"pan beyond full right", 101, 101, 80, false, 0, 16384, 0.5f},
    {"pan beyond full left", 101, 101, -80, false, 16384, 0, 0.5f},
    {"gain index 0 truncates to silence", 0, 101, 0, false, 0, 0, 0.000005f},
    {"master mute silences, meter scale kept", 101, 101, 0, true, 0, 0, 0.5f},
};

class Coefficients : public Engine, public testing::WithParamInterface<CoefficientCase> {};

TEST_P(Coefficients, OfGainMasterAndPan)
{
    const CoefficientCase& c = GetParam();
    state.command(juce::String::formatted("master_gain:01+00=%d", c.masterGain));
    state.command(juce::String::formatted("master_mute:01+00=%d", c.masterMute ? 1 : 0));
    state.command(juce::String::formatted("pan:01+00=%d", c.pan));
    state.command(juce::String::formatted("gain:01+00=%d", c.gain));
    EXPECT_EQ(coefficient(2, 0), c.left);
    EXPECT_EQ(coefficient(3, 0), c.right);
    EXPECT_NEAR(mixer(1).channels[0].meterScale, c.meterScale, 0.00001f);
    // Still zero because nothing has computed mixer 0 yet: a command recalculates the mixer it
    // names.
    EXPECT_EQ(coefficient(0, 0), 0u) << "mixer 0 untouched";
}

INSTANTIATE_TEST_SUITE_P(Cases, Coefficients, testing::ValuesIn(kCoefficientCases),
                         CaseName());

TEST_F(Engine, EveryCommandWritesBothRowsOfItsMixerWhole)
{
    // Gain with a capital is not a known word, yet it triggers the same rewrite as the others. The
    // recorder is cleared on each pass so that the two rows belong to one command.
    for (const char* command : {"gain:01+03=90", "pan:01+02=10", "mute:01+01=1",
                                "master_gain:01+00=80", "Gain:01+00=50", "reset:1"}) {
        writes.writes.clear();
        state.command(command);
        const auto rows = writes.ofKind(RecordedWrite::mixer);
        ASSERT_EQ(rows.size(), 2u) << command;
        EXPECT_EQ(rows[0].input, 0u);
        EXPECT_EQ(rows[0].output, 2u);
        EXPECT_EQ(rows[1].output, 3u);
        EXPECT_EQ(rows[0].words.size(), 18u);
        EXPECT_EQ(rows[1].words.size(), 18u);
    }
}

TEST_F(Engine, TheLoadWritesRoutersStreamsAndBalancedRows)
{
    state.announceLoaded();
    const auto routers = writes.ofKind(RecordedWrite::router);
    const auto streams = writes.ofKind(RecordedWrite::streams);
    ASSERT_EQ(routers.size(), 3u);
    ASSERT_EQ(streams.size(), 3u);
    for (uint32_t r = 0; r < 3; ++r) {
        // Mode r is flagged by bit 16 + r: 0x10000, 0x20000, 0x40000. Word 0 of a router block is
        // the route count, so route 12 is found at words[13] and the last of 16 routes at
        // words[16].
        EXPECT_EQ(routers[r].modes, 0x10000u << r);
        EXPECT_EQ(streams[r].modes, 0x10000u << r);
        ASSERT_EQ(routers[r].words.size(), 17u);
        EXPECT_EQ(routers[r].words[13], 0xb040u) << "Direct Out on: word 12";
        EXPECT_EQ(routers[r].words[16], 0xb307u);
        EXPECT_EQ(streams[r].words[0], 1u);
        EXPECT_EQ(streams[r].words[1], 1u);
    }
    // Channels 4 and 5 are panned hard left and hard right, so each is zero in one row. The mixer
    // has 8 channels, and the other 10 inputs of the 18-word row stay zero.
    const std::vector<uint32_t> left = {16384, 16384, 16384, 16384, 16384, 0, 16384, 16384,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint32_t> right = {16384, 16384, 16384, 16384, 0, 16384, 16384, 16384,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto rows = writes.ofKind(RecordedWrite::mixer);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].words, left);
    EXPECT_EQ(rows[1].words, right);
    EXPECT_EQ(rows[2].words, left);
    EXPECT_EQ(rows[3].words, right);
    // Every channel's meter scale, so that new tabs learn them.
    EXPECT_EQ(events.ofType(channelMeterScale).size(), 16u);
}

TEST_F(Engine, AReloadSendsEveryMeterScaleAgain)
{
    state.announceLoaded();
    // Nothing changes after the first announcement, so the 16 events that follow show that a load
    // bypasses the change check commands go through.
    events.events.clear();
    state.announceLoaded();
    EXPECT_EQ(events.ofType(channelMeterScale).size(), 16u);
}

TEST_F(Engine, MeterScaleIsSentOnlyWhenItChanges)
{
    state.announceLoaded();
    events.events.clear();
    state.command("mute:00+02=1");
    auto scales = events.ofType(channelMeterScale);
    ASSERT_EQ(scales.size(), 1u);
    EXPECT_EQ(scales[0].channel, 2);
    EXPECT_EQ(scales[0].meterScale, 0.0f);
    events.events.clear();
    // Repeating the mute gives the same scale of 0 that was sent last, so no event follows;
    // unmuting brings back 0.5 from the unchanged gain index.
    state.command("mute:00+02=1");
    EXPECT_TRUE(events.ofType(channelMeterScale).empty());
    state.command("mute:00+02=0");
    scales = events.ofType(channelMeterScale);
    ASSERT_EQ(scales.size(), 1u);
    EXPECT_EQ(scales[0].meterScale, 0.5f);
}

TEST_F(Engine, WithoutMixerCapabilityNothingIsComputedOrSent)
{
    // The capability gates the calculation as well as the write, so the coefficient keeps its
    // initial zero.
    writes.mixerWritable = false;
    state.command("gain:00+00=60");
    EXPECT_TRUE(writes.writes.empty());
    EXPECT_TRUE(events.ofType(channelMeterScale).empty());
    EXPECT_EQ(coefficient(0, 0), 0u);
    EXPECT_EQ(mixer(0).channels[0].gainIndex, 60) << "the model still follows the command";
}

TEST_F(Engine, WithoutADescriptionNothingIsWritten)
{
    state.clear();
    state.announceLoaded();
    state.command("gain:00+00=60");
    EXPECT_TRUE(writes.writes.empty());
}

struct IgnoredCase {
    const char* name;
    const char* command;
};

// Model D has mixers 0 and 1 with 8 channels each, so mixer 2 and channel 8 are the first numbers
// outside. Channel 31 could exist in a 32-channel mixer, the largest a description may have, and
// 40 could not.
const IgnoredCase kIgnoredCases[] = {
    {"mixer past the model", "gain:02+00=50"},
    {"mixer 99", "master_gain:99+00=50"},
    {"negative mixer", "-5"},
    {"channel past the mixer", "gain:00+08=50"},
    {"solo of a channel past the mixer", "solo:00+31=1"},
    {"mute of channel 40", "mute:00+40=1"},
};

class IgnoredCommands : public Engine, public testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredCommands, ChangeAndWriteNothing)
{
    const MixerModel before = state.model();
    state.command(GetParam().command);
    EXPECT_TRUE(writes.writes.empty());
    EXPECT_TRUE(events.events.empty());
    // Comparing the bytes covers coefficients, masks and route words at once, so no field has to
    // be listed here.
    EXPECT_EQ(std::memcmp(&before, &state.model(), sizeof before), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, IgnoredCommands, testing::ValuesIn(kIgnoredCases),
                         CaseName());

TEST_F(Engine, ChannelNumbersAreNotCheckedForMixerCommands)
{
    // master_gain ignores the channel number, so 40 is accepted. Gain indexes are clamped to
    // 0..130 when stored, while pan is limited later, when the coefficients are calculated.
    state.command("master_gain:00+40=200");
    EXPECT_EQ(mixer(0).master.gainIndex, 130);
    state.command("gain:00+07=-3");
    EXPECT_EQ(mixer(0).channels[7].gainIndex, 0);
    state.command("pan:00+01=80");
    EXPECT_EQ(mixer(0).channels[1].pan, 80) << "pan is stored as given";
}

TEST_F(Engine, AnUnknownWordOnlyRewritesTheCoefficients)
{
    const MixerModel before = state.model();
    // Command words are case-sensitive. An unknown word with a valid mixer number still reaches
    // the recalculation, unlike the ignored commands above.
    state.command("Gain:00+00=50");
    EXPECT_EQ(writes.ofKind(RecordedWrite::mixer).size(), 2u);
    EXPECT_EQ(mixer(0).channels[0].gainIndex, before.mixers[0].channels[0].gainIndex);
}

TEST_F(Engine, DirectOutSwitchesItsRouteWordsInEveryModeAndLogs)
{
    RecordingNotices notices;
    state.command("dirout:00+00=0");
    for (int r = 0; r < 3; ++r) {
        const RateModeConfig& mode = state.model().modes[r];
        // Off and on differ in the high byte: 0x2040 against 0xb040. Routes 12 and 13 belong to
        // mixer 0 and route 14 to mixer 1.
        EXPECT_EQ(mode.active.routes[12], 0x2040u);
        EXPECT_EQ(mode.active.routes[13], 0x2141u);
        EXPECT_EQ(mode.active.routes[14], 0xb206u) << "mixer 1's words stay";
    }
    const auto routers = writes.ofKind(RecordedWrite::router);
    ASSERT_EQ(routers.size(), 3u);
    EXPECT_EQ(routers[2].modes, 0x40000u);
    const auto dirOut = events.ofType(directOut);
    // The command gives one event and one log line, against three router writes, one per mode.
    ASSERT_EQ(dirOut.size(), 1u);
    EXPECT_EQ(dirOut[0].value, 0);
    EXPECT_EQ(notices.lines, std::vector<std::string>{"dirout: mixer id:0, 0"});

    state.command("dirout:00+00=1");
    EXPECT_EQ(state.model().modes[1].active.routes[12], 0xb040u);
    EXPECT_EQ(notices.lines.back(), "dirout: mixer id:0, 1");
}

TEST_F(Engine, ResetRestoresOneMixerAndSendsItsEvents)
{
    state.command("gain:01+03=20");
    state.command("pan:01+04=10");
    state.command("solo:01+02=1");
    state.command("master_mute:01+00=1");
    state.command("gain:00+00=20");
    events.events.clear();
    writes.writes.clear();
    state.command("reset:1");

    std::vector<int32_t> types;
    // Meter scales are left out because they depend on which channels changed. The rest is a fixed
    // sequence: 8 x 2 channel events plus 7, with both masks sent twice.
    for (const auto& e : events.events)
        if (e.type != channelMeterScale)
            types.push_back(e.type);
    std::vector<int32_t> expected;
    for (int j = 0; j < 8; ++j) {
        expected.push_back(channelGain);
        expected.push_back(channelPan);
    }
    for (int32_t t : {muteMask, soloMask, masterGain, masterMute, directOut, muteMask, soloMask})
        expected.push_back(t);
    EXPECT_EQ(types, expected);
    for (const auto& e : events.events)
        EXPECT_EQ(e.mixer, 1);
    for (const auto& e : events.ofType(muteMask))
        EXPECT_EQ(e.value, 0);
    EXPECT_EQ(mixer(1).channels[3].gainIndex, 101);
    // Reset goes to fixed values, not back to the description, where this channel is panned hard
    // left and Direct Out is on.
    EXPECT_EQ(mixer(1).channels[4].pan, 0);
    EXPECT_EQ(mixer(1).directOut, 0);
    EXPECT_FALSE(mixer(1).master.muting);
    EXPECT_EQ(mixer(0).channels[0].gainIndex, 20) << "mixer 0 untouched";
    EXPECT_EQ(state.model().modes[0].active.routes[14], 0x2206u) << "Direct Out off";
    EXPECT_EQ(writes.ofKind(RecordedWrite::router).size(), 3u);
}

// A description with mixers past the coefficient store: they get meter scales but no
// coefficients and no writes.
TEST(EngineLimits, MixersPastTheStoreGetMeterScalesOnly)
{
    auto desc = builtInModelD();
    ASSERT_NE(desc, nullptr);
    auto* mixers = desc->getChildByName("MIXERS");
    mixers->setAttribute("NUM_MIXERS", 9);
    // The parent owns this copy once addChildElement has taken it. With two outputs per mixer, ID
    // 8 would need rows 16 and 17.
    auto* ninth = new juce::XmlElement(*mixers->getChildElement(0));
    ninth->setAttribute("ID", 8);
    mixers->addChildElement(ninth);

    RecordingEvents events;
    RecordingWrites writes;
    MixerState state(events, writes);
    auto scratch = state.scratchForParsing();
    ASSERT_TRUE(parseDescription(*desc, *scratch, state.gainFactors()));
    state.commit(*scratch);
    state.command("gain:08+00=60");
    EXPECT_TRUE(writes.ofKind(RecordedWrite::mixer).empty());
    const auto scales = events.ofType(channelMeterScale);
    ASSERT_FALSE(scales.empty());
    EXPECT_EQ(scales[0].mixer, 8);
}

TEST(EngineLimits, DirectOutIndexPastTheRouteCountIsSkipped)
{
    auto desc = builtInModelD();
    ASSERT_NE(desc, nullptr);
    auto* mixer0 = desc->getChildByName("MIXERS")->getChildElement(0);
    // Model D has 16 routes, so 16 is the first index past the end: route 12 still switches, word
    // 16 stays zero and the count does not grow.
    mixer0->setAttribute("DIROUT_ROUTES_LOW", "12 16 ");

    RecordingEvents events;
    RecordingWrites writes;
    MixerState state(events, writes);
    auto scratch = state.scratchForParsing();
    ASSERT_TRUE(parseDescription(*desc, *scratch, state.gainFactors()));
    state.commit(*scratch);
    EXPECT_EQ(state.model().modes[0].active.routes[12], 0xb040u);
    EXPECT_EQ(state.model().modes[0].active.routes[16], 0u);
    state.command("dirout:00+00=0");
    EXPECT_EQ(state.model().modes[0].active.routes[12], 0x2040u);
    EXPECT_EQ(state.model().modes[0].active.count, 16u);
}

}  // namespace
