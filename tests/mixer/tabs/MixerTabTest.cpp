// The mixer tab on the engine following a recording EAP device: what a load builds, the value
// events, the tab's commands, enablement, the peak poll, and bad peak indexes.
#include "tests/mixer/tabs/TabWorld.h"

#include "mixer/BuiltInDescriptions.h"
#include "mixer/DescriptionKeys.h"
#include "shared/vorl_constants.h"

#include <gtest/gtest.h>

namespace mixer_test {
namespace {

// Runs device mixer tabs against a simulated EAP device. A test plugs the device into the world
// and follows it; the host then builds one tab for each mixer in the description, and pump
// delivers the queued messages. Clicks and slider moves travel from a tab through the engine to
// the simulated device, whose coefficients and routes are read back, while events handed to
// handleMixerEvent go the other way. Meter readings are pinned on the device, fetched by pollPeaks
// and turned into bar steps by timer callbacks made by hand, so no test waits for real time.
class MixerTab : public TabTest {
protected:
    // Tab 0 is the analog mixer of the Model D; its S/PDIF mixer is tab 1.
    DeviceMixerComponent& analog()
    {
        auto* tab = host->tab(0);
        EXPECT_NE(tab, nullptr);
        return *tab;
    }
    // Shows the tab as the device window does: visible and the only one enabled.
    void show(DeviceMixerComponent& tab)
    {
        host->area.addAndMakeVisible(tab);
        tab.setEnabled(true);
    }
    // One peak poll, then `ticks` meter ticks of every strip.
    void poll(DeviceMixerComponent& tab, int ticks = 1)
    {
        // One poll serves however many ticks follow, so extra ticks show how the meters move on an
        // unchanged reading.
        tab.pollPeaks();
        for (int i = 0; i < ticks; ++i) {
            for (int s = 0; s < tab.getStripCount(); ++s)
                tab.getStrip(s)->timerCallback();
            tab.getMasterStrip().timerCallback();
        }
    }
    static int stripLevel(DeviceMixerComponent& tab, int strip)
    {
        return tab.getStrip(strip)->getMeter().getBallistics().getLevel();
    }
    void untickDirectOut(DeviceMixerComponent& tab)
    {
        // triggerClick only posts the click, so nothing has changed until pump runs. The click
        // toggles the box, so this unticks it only if it was ticked, as it is after loading the
        // Model D.
        tab.getDirectOutToggle().triggerClick();
        pump();
    }
};

TEST_F(MixerTab, TheLoadBuildsTheAnalogTabOfTheModelD)
{
    world.plug(modelD());
    follow(kModelD);
    ASSERT_EQ(host->count(), 2);
    auto& tab = analog();
    show(tab);
    pump();

    EXPECT_EQ(tab.getName(), "Analog");
    EXPECT_EQ(host->tab(1)->getName(), "S/PDIF");
    EXPECT_EQ(tab.getTitle(), "Rack Model D - Analog 1/2 Mix");
    ASSERT_EQ(tab.getStripCount(), 8);
    EXPECT_EQ(tab.getStrip(0)->getName(), "Analog\n1 In");
    EXPECT_EQ(tab.getStrip(7)->getName(), "DAW\nReturn 4");
    // The last strip ends at 410 + 55 = 465, ten pixels short of the master at 475.
    EXPECT_EQ(tab.getStrip(7)->getBounds(), juce::Rectangle<int>(410, 20, 55, 360));
    EXPECT_EQ(tab.getMasterStrip().getName(), "Analog\nOutput");
    EXPECT_EQ(tab.getMasterStrip().getBounds(), juce::Rectangle<int>(475, 20, 65, 300));
    EXPECT_EQ(tab.getMixerWidth(), 770);
    EXPECT_EQ(tab.getLabelTexts(), juce::StringArray({"Inputs", "DAW"}));
    EXPECT_EQ(tab.getPeakId(0), 4);
    EXPECT_EQ(tab.getMasterPeakId(0), 12);
    EXPECT_EQ(tab.getMasterPeakId(1), 13);
    EXPECT_FLOAT_EQ(tab.getMeterScale(0), 0.5f);
    // The box shares the master's column, x 475 and width 65; the reset button is set in by 2 on
    // either side, giving 477 and 61.
    EXPECT_EQ(tab.getDirectOutToggle().getBounds(), juce::Rectangle<int>(475, 330, 65, 24));
    EXPECT_EQ(tab.getResetButton().getBounds(), juce::Rectangle<int>(477, 369, 61, 24));

    // The description switches Direct Out on: strips, master and reset greyed, the box usable.
    EXPECT_TRUE(tab.isEnabled());
    EXPECT_TRUE(tab.isDirectOut());
    EXPECT_TRUE(tab.getDirectOutToggle().getToggleState());
    EXPECT_TRUE(tab.getDirectOutToggle().isEnabled());
    EXPECT_FALSE(tab.getStrip(0)->isEnabled());
    EXPECT_FALSE(tab.getMasterStrip().isEnabled());
    EXPECT_FALSE(tab.getResetButton().isEnabled());

    // Indexes 12 and 13 are the master's left and right peaks, as checked above. Full scale gives
    // 86 steps and a lit lamp; 2048 gives 62 steps and leaves the lamp dark. The master strip is
    // disabled at this point, so this also shows that its meters go on working under Direct Out.
    pin(kModelD, 12, 4095);
    pin(kModelD, 13, 2048);
    poll(tab, 2);
    EXPECT_EQ(tab.getMasterStrip().getMeterLeft().getBallistics().getLevel(), 86);
    EXPECT_EQ(tab.getMasterStrip().getMeterLeft().getBallistics().getOverload(), 80);
    EXPECT_EQ(tab.getMasterStrip().getMeterRight().getBallistics().getLevel(), 62);
    EXPECT_EQ(tab.getMasterStrip().getMeterRight().getBallistics().getOverload(), 0);
    saveScreenshot(host->area, "analog-tab");
}

TEST_F(MixerTab, TheTabsCommandsReachTheEngineAndTheDevice)
{
    auto& sim = world.plug(modelD());
    follow(kModelD);
    auto& tab = analog();
    show(tab);
    pump();

    untickDirectOut(tab);
    EXPECT_FALSE(tab.isDirectOut());
    EXPECT_TRUE(tab.getStrip(0)->isEnabled());
    EXPECT_TRUE(tab.getMasterStrip().isEnabled());
    EXPECT_TRUE(tab.getResetButton().isEnabled());
    // Unticking Direct Out has to change the routes of all three rate modes, not just the current
    // one. The size check comes first because entry 13 needs at least 14 routes.
    for (uint32_t mode = 0; mode < 3; ++mode) {
        const auto routes = sim.eap_area()->routes(olbin::sim::SimRateMode(mode));
        ASSERT_GE(routes.size(), 14u);
        EXPECT_EQ(routes[12], 0x2040u) << mode;
        EXPECT_EQ(routes[13], 0x2141u) << mode;
    }

    // Channel 0 at unity: the meter scale 0.5 brings a full-scale input to the blue line.
    pin(kModelD, 4, 4095);
    poll(tab, 1);
    // 4095 x 0.5 is 2047.5; 2047 and 2048 both map to 62 steps, so the rounding does not matter.
    EXPECT_EQ(stripLevel(tab, 0), 62);
    pin(kModelD, 4, 0);
    // The bar falls three steps a tick: after 20 ticks 62 - 60 = 2 steps are left, and the 21st
    // clears it.
    poll(tab, 21);
    EXPECT_EQ(stripLevel(tab, 0), 0);

    // The synchronous notification reports the move as a user's drag would; pump then lets the
    // remaining messages through before the device is read.
    tab.getStrip(0)->getGainSlider().setValue(60, juce::sendNotificationSync);
    pump();
    EXPECT_EQ(tab.getStrip(0)->getGainSlider().getTextFromValue(60), "-9.5");
    // Unity is 16384, and -9.5 dB is a factor of about 0.335, so 16384 x 0.335 comes to 5488.
    EXPECT_EQ(sim.eap_area()->coefficient(0, 0), 5488u);

    // Muting zeroes both the coefficient and the meter scale, so the loud input pinned next reads
    // as 4095 x 0 and the bar stays dark.
    tab.getStrip(0)->getMuteToggle().triggerClick();
    pump();
    EXPECT_EQ(sim.eap_area()->coefficient(0, 0), 0u);
    EXPECT_EQ(tab.getMeterScale(0), 0.0f);
    pin(kModelD, 4, 4095);
    poll(tab, 3);
    EXPECT_EQ(stripLevel(tab, 0), 0);

    // Reset: the engine answers with its events, which move the controls back.
    tab.getResetButton().triggerClick();
    pump();
    EXPECT_EQ(tab.getStrip(0)->getGainSlider().getValue(), 101.0);
    EXPECT_FALSE(tab.getStrip(0)->getMuteToggle().getToggleState());
    // Reset brings back gain and mute but leaves Direct Out off, although the description switched
    // it on at load.
    EXPECT_FALSE(tab.isDirectOut());
    EXPECT_EQ(sim.eap_area()->coefficient(0, 0), 16384u);
}

// The values fill MixerEvent in the order its fields are declared, so the parameters here have to
// keep that order.
MixerEvent event(int32_t type, int32_t mixer, int32_t channel, int32_t value, int32_t value2 = 0,
                 float scale = 0.0f, const char* text = "")
{
    return {type, mixer, channel, value, value2, scale, text};
}

// A snapshot of what a tab shows. The defaulted comparison covers each member, so an event that
// also disturbs something it should not is caught. A new value on the tab needs a member here and
// a line in stateOf to be watched.
struct TabState {
    std::vector<int> gain, pan;
    std::vector<bool> mute, solo;
    std::vector<int> peakIds;
    std::vector<float> scales;
    std::vector<juce::String> names;
    int masterGain;
    bool masterMute;
    int masterPeak0, masterPeak1;
    juce::String masterName;
    bool directOut;
    juce::String title;
    bool operator==(const TabState&) const = default;
};

TabState stateOf(DeviceMixerComponent& tab)
{
    // The braces zero the plain numbers and flags, which have no initialisers of their own.
    TabState s{};
    for (int i = 0; i < tab.getStripCount(); ++i) {
        auto* strip = tab.getStrip(i);
        // Gain, pan, mute and solo are read from the controls themselves, so the snapshot shows
        // what a user would see and not just what the tab has stored.
        s.gain.push_back(int(strip->getGainSlider().getValue()));
        s.pan.push_back(int(strip->getPanKnob().getValue()));
        s.mute.push_back(strip->getMuteToggle().getToggleState());
        s.solo.push_back(strip->getSoloToggle().getToggleState());
        s.peakIds.push_back(tab.getPeakId(i));
        s.scales.push_back(tab.getMeterScale(i));
        s.names.push_back(strip->getName());
    }
    s.masterGain = int(tab.getMasterStrip().getGainSlider().getValue());
    s.masterMute = tab.getMasterStrip().getMuteToggle().getToggleState();
    s.masterPeak0 = tab.getMasterPeakId(0);
    s.masterPeak1 = tab.getMasterPeakId(1);
    s.masterName = tab.getMasterStrip().getName();
    s.directOut = tab.isDirectOut();
    s.title = tab.getTitle();
    return s;
}

// Each event is applied to a tab in a known state, and the whole snapshot is compared, so a case
// fails both when its change is missing and when something else moves.
TEST_F(MixerTab, ValueEventsOfItsMixerChangeTheTabAndNothingElseDoes)
{
    world.plug(modelD());
    follow(kModelD);
    // The S/PDIF tab shows mixer 1, so events for mixer 0 are the foreign ones here.
    auto& tab = *host->tab(1);
    ASSERT_EQ(tab.getStripCount(), 8);
    // Listens to the tab, its strips and its master. An event that moves a control must not come
    // out again as a command, or the engine would be sent its own change back.
    MessageLog commands;
    tab.addActionListener(&commands);
    for (int i = 0; i < 8; ++i)
        tab.getStrip(i)->addActionListener(&commands);
    tab.getMasterStrip().addActionListener(&commands);

    const TabState base = stateOf(tab);
    // In the masks bit n stands for strip n. 0x8 | 0x100 sets bits 3 and 8, and with eight strips
    // only strip 3 mutes; -2 has each bit but the lowest set, so strips 1 to 7 mute; 0x81 solos
    // strips 0 and 7.
    const struct {
        const char* name;
        MixerEvent event;
        // Makes the expected change on a copy of the loaded state; null means the event has to be
        // ignored.
        std::function<void(TabState&)> change;
    } cases[] = {
        {"channelGain", event(channelGain, 1, 3, 60), [](TabState& s) { s.gain[3] = 60; }},
        {"channelPan", event(channelPan, 1, 2, -20), [](TabState& s) { s.pan[2] = -20; }},
        {"muteMask", event(muteMask, 1, 0, 0x8 | 0x100), [](TabState& s) { s.mute[3] = true; }},
        {"muteMask all bits", event(muteMask, 1, 0, -2),
         [](TabState& s) { s.mute = {false, true, true, true, true, true, true, true}; }},
        {"soloMask", event(soloMask, 1, 0, 0x81), [](TabState& s) { s.solo[0] = s.solo[7] = true; }},
        {"channelPeakId", event(channelPeakId, 1, 5, 30), [](TabState& s) { s.peakIds[5] = 30; }},
        {"channelMeterScale", event(channelMeterScale, 1, 4, 0, 0, 0.25f),
         [](TabState& s) { s.scales[4] = 0.25f; }},
        {"channelName", event(channelName, 1, 6, 0, 0, 0.0f, "Click\nTrack"),
         [](TabState& s) { s.names[6] = "Click\nTrack"; }},
        {"masterGain", event(masterGain, 1, 0, 77), [](TabState& s) { s.masterGain = 77; }},
        {"masterMute", event(masterMute, 1, 0, 1), [](TabState& s) { s.masterMute = true; }},
        {"masterPeakIds", event(masterPeakIds, 1, 0, 20, 21),
         [](TabState& s) { s.masterPeak0 = 20, s.masterPeak1 = 21; }},
        {"masterName", event(masterName, 1, 0, 0, 0, 0.0f, "Main"), [](TabState& s) { s.masterName = "Main"; }},
        {"directOut off", event(MixerEventType::directOut, 1, 0, 0), [](TabState& s) { s.directOut = false; }},
        {"mixerDescription", event(mixerDescription, 1, 0, 0, 0, 0.0f, "Other Mix"),
         [](TabState& s) { s.title = "Rack Model D - Other Mix"; }},
        {"another mixer's gain", event(channelGain, 0, 3, 60), nullptr},
        {"another mixer's name", event(masterName, 0, 0, 0, 0, 0.0f, "Main"), nullptr},
        {"a layout event", event(channelAdded, 1, 8, 0, 0, 0.0f, "Extra"), nullptr},
        {"a channel without a strip", event(channelGain, 1, 8, 60), nullptr},
        {"a negative channel", event(channelPeakId, 1, -1, 60), nullptr},
        {"a 33rd channel", event(channelName, 1, 32, 0, 0, 0.0f, "X"), nullptr},
        {"the all-mixers id", event(masterGain, kAllMixers, 0, 5), nullptr},
    };
    for (const auto& c : cases) {
        // Each case starts from the loaded state.
        for (const auto& e : {event(channelGain, 1, 3, base.gain[3]), event(channelPan, 1, 2, base.pan[2]),
                              event(muteMask, 1, 0, 0), event(soloMask, 1, 0, 0),
                              event(channelPeakId, 1, 5, base.peakIds[5]),
                              event(channelMeterScale, 1, 4, 0, 0, base.scales[4]),
                              event(channelName, 1, 6, 0, 0, 0.0f, "DAW\nReturn 3"),
                              event(masterGain, 1, 0, base.masterGain), event(masterMute, 1, 0, 0),
                              event(masterPeakIds, 1, 0, base.masterPeak0, base.masterPeak1),
                              event(masterName, 1, 0, 0, 0, 0.0f, "S/PDIF\nOutput"),
                              event(MixerEventType::directOut, 1, 0, 1),
                              event(mixerDescription, 1, 0, 0, 0, 0.0f, "S/PDIF Mix")})
            tab.handleMixerEvent(e);
        // Proves that the list above undid the case before. A new case that touches another strip
        // or value needs its restoring event in that list, or the case after it stops here.
        ASSERT_EQ(stateOf(tab), base) << c.name;
        TabState expected = base;
        if (c.change)
            c.change(expected);
        tab.handleMixerEvent(c.event);
        EXPECT_EQ(stateOf(tab), expected) << c.name;
    }
    // Action messages are delivered later through the message queue, so the log can be judged only
    // after pump.
    pump();
    EXPECT_TRUE(commands.messages.isEmpty()) << commands.messages.joinIntoString(", ");
    // The log is a local object while the tab belongs to the host and lives on, so it has to be
    // unhooked before it goes out of scope.
    tab.removeActionListener(&commands);
    for (int i = 0; i < 8; ++i)
        tab.getStrip(i)->removeActionListener(&commands);
    tab.getMasterStrip().removeActionListener(&commands);
}

TEST_F(MixerTab, LayoutCallsBeyondItsLimitsChangeNothing)
{
    // Built directly on the engine with no device followed, so the layout calls start from an
    // empty tab.
    DeviceMixerComponent tab(*blender, "Mix", 0);
    EXPECT_EQ(tab.getMixerWidth(), 700);
    EXPECT_EQ(tab.getMasterStrip().getBounds(), juce::Rectangle<int>(400, 20, 65, 300));
    tab.setMasterX(475);
    EXPECT_EQ(tab.getMixerWidth(), 770);

    // Strips 0 to 31 fill the tab; number 32 is turned away and asking for it gives null.
    for (int i = 0; i < 32; ++i)
        tab.addChannelStrip(i, "In " + juce::String(i));
    tab.addChannelStrip(32, "Too many");
    EXPECT_EQ(tab.getStripCount(), 32);
    EXPECT_EQ(tab.getStrip(32), nullptr);

    // A strip is accepted only as the next in line: the second 0 does not rename the first, and 5
    // is refused while 1 is due.
    DeviceMixerComponent gaps(*blender, "Mix", 0);
    gaps.addChannelStrip(0, "In 0");
    gaps.addChannelStrip(0, "In 0 again");
    gaps.addChannelStrip(5, "In 5");
    EXPECT_EQ(gaps.getStripCount(), 1);
    EXPECT_EQ(gaps.getStrip(0)->getName(), "In 0");
    // Strip 3 does not exist, so its position is dropped; strip 0 has to stand at 57 after the
    // layout has run again.
    gaps.setChannelX(3, 100);
    gaps.setChannelX(0, 57);
    gaps.resized();
    EXPECT_EQ(gaps.getStrip(0)->getX(), 57);

    // Nine labels are offered and eight kept. The last one kept is number 7 at x 70, so it is the
    // newcomer that is dropped and not an older label.
    for (int k = 0; k < 9; ++k)
        tab.addLabel(10 * k, "Label " + juce::String(k));
    EXPECT_EQ(tab.getLabelTexts().size(), 8);
    EXPECT_EQ(tab.getLabelTexts()[7], "Label 7");
    EXPECT_EQ(tab.getLabelX(7), 70);
}

// The title is nickname, separator and description; with an empty nickname the separator stays in
// front.
TEST_F(MixerTab, ADeviceWithoutNicknameHeadsTheTabWithTheDescriptionOnly)
{
    auto d = modelD();
    d.nickname = "";
    world.plug(d);
    follow(kModelD);
    EXPECT_EQ(analog().getTitle(), " - Analog 1/2 Mix");
}

TEST_F(MixerTab, EnablementFollowsDeviceDirectOutAndLock)
{
    // The same kind of device with its EAP flag and EAP area taken away, so that it mounts without
    // a mixer to control.
    auto noEap = eapDevice(4, 0x4004);
    noEap.device_flags = 0;
    noEap.eap.reset();
    world.plug(modelD());
    world.plug(noEap);
    follow(kModelD);
    auto& tab = analog();

    // The expected state for each combination. The columns strips, boxEnabled and reset give a
    // control's own setting; the checks below combine them with the tab column, because a JUCE
    // component counts as disabled while its parent is.
    struct Case {
        const char* name;
        uint64_t device;  // 0: none
        bool directOut, locked;
        bool tab, hidden, strips, ticked, boxEnabled, reset;
    };
    // A lock ticks the box and greys the strips even with Direct Out off, and greys the box and
    // the reset button as well. A device without EAP hides the tab, while no device at all just
    // disables it.
    const Case cases[] = {
        {"EAP", kModelD, false, false, true, false, true, false, true, true},
        {"EAP, Direct Out", kModelD, true, false, true, false, false, true, true, false},
        {"EAP, locked", kModelD, false, true, true, false, false, true, false, false},
        {"EAP, Direct Out, locked", kModelD, true, true, true, false, false, true, false, false},
        {"no EAP", noEap.guid, false, false, false, true, true, false, true, true},
        {"no EAP, locked", noEap.guid, false, true, false, true, false, true, false, false},
        // Without a device the tab is disabled and its controls keep the last state.
        {"no device", 0, true, true, false, false, false, true, false, false},
    };
    // One tab runs through all the rows, moving from device to device, so the order counts: the
    // last row relies on what the row before it left behind.
    for (const auto& c : cases) {
        {
            // The tab has to leave its present device before it joins the next. The reference is
            // taken under the guard and held beyond it, so remove_listener runs with the guard
            // released and the device still alive.
            pelm::vorl::reference<event_device> subject;
            {
                pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
                subject = pelm::vorl::root_reference(tab.m_subject.get());
            }
            // Empty when the tab follows no device; then there is nothing to leave.
            if (!subject.empty())
                subject->remove_listener(&tab);
        }
        if (c.device != 0)
            world.device(c.device).add_listener(&tab);
        // A row without EAP hides the tab, so it is shown again here and the update has to decide
        // afresh.
        tab.setVisible(true);
        tab.handleMixerEvent(event(MixerEventType::directOut, 0, 0, c.directOut));
        tab.setLocked(c.locked);
        // Runs the pending update at once instead of waiting for the message loop.
        tab.handleUpdateNowIfNeeded();
        EXPECT_EQ(tab.isEnabled(), c.tab) << c.name;
        EXPECT_EQ(!tab.isVisible(), c.hidden) << c.name;
        EXPECT_EQ(tab.getStrip(0)->isEnabled(), c.strips && c.tab) << c.name;
        EXPECT_EQ(tab.getMasterStrip().isEnabled(), c.strips && c.tab) << c.name;
        EXPECT_EQ(tab.getDirectOutToggle().getToggleState(), c.ticked) << c.name;
        EXPECT_EQ(tab.getDirectOutToggle().isEnabled(), c.boxEnabled && c.tab) << c.name;
        EXPECT_EQ(tab.getResetButton().isEnabled(), c.reset && c.tab) << c.name;
    }
}

TEST_F(MixerTab, OnlyAShownTabWithADeviceReadsPeaksAndOnlyItsOwnIndexes)
{
    world.plug(modelD());
    follow(kModelD);
    auto& tab = analog();
    show(tab);
    pump();
    untickDirectOut(tab);

    // Hidden (another tab shows): no peak read although the poll runs.
    tab.setVisible(false);
    // Counting the device's transfers shows whether a poll really read anything; an unchanged
    // meter would not prove that.
    const size_t before = world.eapTransfers(kModelD, false);
    tab.pollPeaks();
    EXPECT_EQ(world.eapTransfers(kModelD, false), before);
    tab.setVisible(true);
    tab.pollPeaks();
    // The same call on the visible tab does read, so the equal count above was due to the hiding.
    EXPECT_GT(world.eapTransfers(kModelD, false), before);

    // A muted channel's scale 0 shows nothing however loud; indexes outside the buffer read 0.
    pin(kModelD, 4, 4095);
    pin(kModelD, 5, 4095);
    pin(kModelD, 6, 4095);
    tab.handleMixerEvent(event(channelMeterScale, 0, 0, 0, 0, 0.0f));
    tab.handleMixerEvent(event(channelPeakId, 0, 1, 70));
    tab.handleMixerEvent(event(channelPeakId, 0, 2, -1));
    tab.handleMixerEvent(event(channelPeakId, 0, 3, 40));
    // A new meter starts at 10 steps and falls by three: 7, 4, 1, 0. Five ticks are therefore
    // enough for a meter that reads nothing to go dark.
    poll(tab, 5);
    for (int strip : {0, 1, 2, 3})
        EXPECT_EQ(stripLevel(tab, strip), 0) << strip;

    // The device gone: the poll stops reading and the tab is disabled.
    world.unplug(kModelD);
    world.settle(*blender);
    pump();
    // The host has dropped its tabs, so the reference to the analog tab must not be used from here
    // on.
    EXPECT_EQ(host->count(), 0);
}

TEST_F(MixerTab, AfterItsDeviceUnmountsTheTabReadsNothingAndIsDisabled)
{
    world.plug(modelD());
    // The test owns this tab instead of taking it from the host, so it outlives the unplugging and
    // can still be examined.
    DeviceMixerComponent tab(*blender, "Analog", 0);
    tab.setVisible(true);
    world.device(kModelD).add_listener(&tab);
    tab.handleUpdateNowIfNeeded();
    ASSERT_TRUE(tab.isEnabled());
    // A first poll with the device present, so that the count taken next includes working reads.
    tab.pollPeaks();
    const size_t before = world.eapTransfers(kModelD, false);

    // The departure drops the bus's reference: the device object goes with the unmount.
    world.unplug(kModelD);
    // The poll comes before the pending update on purpose: the tab still counts as enabled, and
    // the poll itself has to notice that the device has gone.
    tab.pollPeaks();
    EXPECT_EQ(world.eapTransfers(kModelD, false), before);
    tab.handleUpdateNowIfNeeded();
    EXPECT_FALSE(tab.isEnabled());
    EXPECT_FALSE(tab.isTimerRunning());
}

TEST_F(MixerTab, APeakIdOfFiveHundredInTheSettingsLoadsAndItsMeterStaysDark)
{
    // Takes the built-in description of the model, files it under this one device's key and
    // changes the peak index of strip 1 from 5 to 500.
    const juce::String text = builtInDescriptionText(pelm::vorl::kDeviceVendorId, 4)
                                  .replace(modelKey(pelm::vorl::kDeviceVendorId, 4), deviceKey(kModelD))
                                  .replace("PEAK_ID=\"5\"", "PEAK_ID=\"500\"");
    // The settings have to be on disk before the device is plugged in, as the load that follows
    // picks them up.
    ASSERT_TRUE(world.settingsFile().getParentDirectory().createDirectory());
    ASSERT_TRUE(world.settingsFile().replaceWithText(text));
    world.plug(modelD());
    follow(kModelD);
    auto& tab = analog();
    ASSERT_EQ(tab.getPeakId(1), 500);
    show(tab);
    pump();
    untickDirectOut(tab);
    // Indexes 0 to 33 are pinned at full scale, so an index that was wrapped or clamped into that
    // range would light strip 1. It stays dark, while strip 0 with its proper index reaches 62 and
    // shows that the poll worked.
    for (uint32_t i = 0; i < 34; ++i)
        pin(kModelD, i, 4095);
    poll(tab, 5);
    EXPECT_EQ(stripLevel(tab, 1), 0);
    EXPECT_EQ(stripLevel(tab, 0), 62);
}

}  // namespace
}  // namespace mixer_test
