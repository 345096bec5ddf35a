// The strips as a user meets them: each control's command, the setters that send nothing, the
// fader's value box, and the meters of disabled strips.
#include "tests/mixer/tabs/TabWorld.h"

#include "mixer/tabs/MasterChannelStrip.h"
#include "mixer/tabs/MixChannelStrip.h"

#include <gtest/gtest.h>

namespace mixer_test {
namespace {

class Strips : public TabTest {
protected:
    // Action messages arrive through the message loop, so the loop must run before the listener is
    // removed, or the list would stay empty. The log is local and has to be unregistered before it
    // goes out of scope.
    juce::StringArray sent(juce::ActionBroadcaster& strip, const std::function<void()>& action)
    {
        MessageLog log;
        strip.addActionListener(&log);
        action();
        pump();
        strip.removeActionListener(&log);
        return log.messages;
    }
    // The slider keeps its text box as a child label and offers no accessor for it, so it is found
    // by type. The result is null if the slider has no label.
    static juce::Label* valueBox(juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                return label;
        return nullptr;
    }
};

// A double click is an event with a click count of 2, no drag, and press and release at the same
// point. The point (18, 18) is the middle of the 36 pixel knob.
juce::MouseEvent doubleClickOn(juce::Component& target)
{
    const juce::Point<float> at(18.0f, 18.0f);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f,
                            0.0f, 0.0f, 0.0f, &target, &target, juce::Time::getCurrentTime(), at,
                            juce::Time::getCurrentTime(), 2, false);
}

TEST_F(Strips, EachControlSendsItsCommand)
{
    // The two numbers come back in the messages as two digits each: 2 and 7 give "02+07". The
    // master has one number and sends "00" as the second, so 1 gives "01+00".
    MixChannelStrip strip("Analog\n1 In", 2, 7);
    strip.setBounds(0, 0, 55, 360);
    MixChannelStrip first("Analog\n1 In", 0, 0);
    MasterChannelStrip master("Output", 1);
    master.setBounds(0, 0, 65, 300);

    // The rows hold references to the same three strips and run in order, so state carries over.
    // "mute unticked" sends 0 because the row before it left the toggle on. Reordering rows can
    // change what they send.
    const struct {
        const char* name;
        juce::ActionBroadcaster& strip;
        std::function<void()> action;
        juce::StringArray messages;
    } cases[] = {
        {"fader to 95", strip, [&] { strip.getGainSlider().setValue(95, juce::sendNotificationSync); },
         {"gain:02+07=95"}},
        {"pan to -20", strip, [&] { strip.getPanKnob().setValue(-20, juce::sendNotificationSync); },
         {"pan:02+07=-20"}},
        {"mute ticked", first, [&] { first.getMuteToggle().triggerClick(); }, {"mute:00+00=1"}},
        {"mute unticked", first, [&] { first.getMuteToggle().triggerClick(); }, {"mute:00+00=0"}},
        {"solo ticked", first, [&] { first.getSoloToggle().triggerClick(); }, {"solo:00+00=1"}},
        {"master fader", master, [&] { master.getGainSlider().setValue(60, juce::sendNotificationSync); },
         {"master_gain:01+00=60"}},
        {"master mute", master, [&] { master.getMuteToggle().triggerClick(); }, {"master_mute:01+00=1"}},
        // The knob is centred already, the fader at its top: nothing changes, nothing is sent.
        {"double click on a centred knob", strip,
         [&] {
             // An earlier row left the knob at -20. It is centred silently here, so a recorded
             // message could come from the double click alone.
             strip.getPanKnob().setValue(0, juce::dontSendNotification);
             strip.getPanKnob().mouseDoubleClick(doubleClickOn(strip.getPanKnob()));
         },
         {}},
        {"up-arrow at 130", strip,
         [&] {
             strip.getGainSlider().setValue(130, juce::dontSendNotification);
             // The key counts as used even though the fader cannot go higher; the empty list shows
             // that an unchanged value sends no command.
             EXPECT_TRUE(strip.getGainSlider().keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
         },
         {}},
        {"double click on a panned knob centres it", strip,
         [&] {
             strip.getPanKnob().setValue(30, juce::dontSendNotification);
             strip.getPanKnob().mouseDoubleClick(doubleClickOn(strip.getPanKnob()));
         },
         {"pan:02+07=0"}},
        {"down-arrow and left-arrow", strip,
         [&] {
             strip.getGainSlider().setValue(61, juce::dontSendNotification);
             strip.getGainSlider().keyPressed(juce::KeyPress(juce::KeyPress::downKey));
             // The loop runs between the two keys so that the first step is delivered before the
             // second moves the fader. Both 60 and 59 are expected as separate messages.
             pump();
             strip.getGainSlider().keyPressed(juce::KeyPress(juce::KeyPress::leftKey));
         },
         {"gain:02+07=60", "gain:02+07=59"}},
        {"setters", strip,
         [&] {
             // The strip's pan and gain really change here, from 0 to 12 and from 59 to 33, so its
             // silence is not due to equal values.
             strip.setPan(12);
             strip.setGainIndex(33);
             strip.setMute(true);
             strip.setSolo(true);
             master.setGainIndex(12);
             master.setMute(true);
         },
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sent(c.strip, c.action), c.messages) << c.name;
    // A key the fader has no use for is reported as unused, which lets it travel on to the parent
    // component. Keyboard focus is needed for the arrows to arrive at all.
    EXPECT_FALSE(strip.getGainSlider().keyPressed(juce::KeyPress('a')));
    EXPECT_TRUE(strip.getGainSlider().getWantsKeyboardFocus());
    // The silent setters of the last row still changed what the strip shows: mute is on and the
    // pan is 12.
    EXPECT_TRUE(strip.getMuteToggle().getToggleState());
    EXPECT_EQ(strip.getPanKnob().getValue(), 12.0);
}

TEST_F(Strips, TheValueBoxBelowTheFaderShowsDecibelsAndTakesNoTypedInput)
{
    MixChannelStrip strip("In", 0, 0);
    strip.setBounds(0, 0, 55, 360);
    auto& fader = strip.getGainSlider();
    auto* box = valueBox(fader);
    ASSERT_NE(box, nullptr);
    const std::pair<int, const char*> cases[] = {
        {0, "-\xe2\x88\x9e"}, {60, "-9.5"}, {101, "0.0"}, {130, "6.0"}};
    for (const auto& [index, text] : cases) {
        // The silent setter has to refresh the text too, since this is how a gain from outside the
        // strip reaches the value box.
        strip.setGainIndex(index);
        EXPECT_EQ(box->getText(), juce::String(juce::CharPointer_UTF8(text))) << index;
    }
    EXPECT_FALSE(box->isEditableOnSingleClick());
    EXPECT_FALSE(box->isEditableOnDoubleClick());
    // The box is as wide as the fader in a strip of 55 pixels and takes the lowest 16 of its 210
    // pixels, so it lies inside the fader's bounds.
    EXPECT_EQ(box->getWidth(), 30);
    EXPECT_EQ(box->getHeight(), 16);
    EXPECT_EQ(box->getBottom(), fader.getHeight());
}

TEST_F(Strips, ADisabledChannelStripsMeterFallsWhileTheMastersKeepsShowing)
{
    MixChannelStrip strip("In", 0, 0);
    MasterChannelStrip master("Output", 0);
    strip.setBounds(0, 0, 55, 360);
    master.setBounds(0, 0, 65, 300);
    strip.setLevel(4095);
    master.setLevels(4095, 2048);
    // The timer callbacks are called by hand, so the meters advance by a known number of ticks
    // whatever the speed of the machine.
    strip.timerCallback();
    master.timerCallback();
    // The fall must start from a full meter; otherwise the zero checked at the end would prove
    // nothing.
    ASSERT_EQ(strip.getMeter().getBallistics().getLevel(), 86);

    strip.setEnabled(false);
    master.setEnabled(false);
    EXPECT_FALSE(strip.getGainSlider().isEnabled());
    EXPECT_FALSE(master.getMuteToggle().isEnabled());
    // The strip is fed full level at each tick, so its fall shows that a disabled strip ignores
    // new levels. Going from 86 to 0 within 29 ticks takes about 3 steps a tick.
    for (int i = 0; i < 29; ++i) {
        strip.setLevel(4095);
        strip.timerCallback();
        master.timerCallback();
    }
    EXPECT_EQ(strip.getMeter().getBallistics().getLevel(), 0);
    // The master ran the same 29 ticks without new levels and keeps both readings: 4095 shows as
    // 86 and 2048 as 62.
    EXPECT_EQ(master.getMeterLeft().getBallistics().getLevel(), 86);
    EXPECT_EQ(master.getMeterRight().getBallistics().getLevel(), 62);
    saveScreenshot(master, "master-strip-disabled");
}

TEST_F(Strips, TheMastersRightMeterHoldsItsPeakFromTheStart)
{
    MasterChannelStrip master("Output", 0);
    // This is checked before a level or a timer tick has reached the strip, so the hold comes from
    // construction. The left meter starts without it.
    EXPECT_TRUE(master.getMeterRight().getBallistics().hasPeakHold());
    EXPECT_FALSE(master.getMeterLeft().getBallistics().hasPeakHold());
}

}  // namespace
}  // namespace mixer_test
