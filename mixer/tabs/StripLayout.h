// Where the controls of the mixer strips sit, and the background and caption both strip kinds
// paint: decisions without a component, so they can be checked as numbers.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

struct ChannelStripLayout
{
    juce::Rectangle<int> pan, gain, meter, mute, solo;
};

struct MasterStripLayout
{
    juce::Rectangle<int> gain, meterLeft, meterRight, mute;
};

/** The channel strip's controls in a strip `width` wide (55 in the tab): knob, fader below it,
    meter beside the fader, mute and solo under the fader. */
ChannelStripLayout channelStripLayout(int width);

/** The master strip's controls in a strip `width` wide (65 in the tab). */
MasterStripLayout masterStripLayout(int width);

/** The strips' look (message thread): a panel from y 35 down in DeviceTabArea made brighter,
    outlined darker, with the strip's name above it on up to three lines. */
void paintStrip(juce::Graphics& g, const juce::Component& strip);
