// The three colour schemes of PELMLookAndFeel and the copy onto JUCE's colour identifiers.
#include "mixer/ColourIds.h"
#include "look/ColourMaths.h"
#include "look/PELMLookAndFeel.h"
#include "settings/DefaultsHolder.h"

#include <initializer_list>

namespace
{
using namespace ::ColourIds;

// One row of a scheme table: all its keys receive the same colour. keys only views the list
// written in the table, so copying a Group does not copy the identifiers.
struct Group
{
    int step; // blend level, or shade shift before the group takes the colour
    std::initializer_list<ColourId> keys;
};

// Blended scheme: the level each group takes.
const Group blendedGroups[] = {
    {0, {TitleBar, GlobalAreaBackground, DeviceAreaBackground, ListboxOutline, TitleBarButton, ToolTipText}},
    {3, {WindowBackground, ToolTipOutline, ComboOutline, TextboxOutline}},
    {6, {GlobalHeading, DeviceHeading, GlobalTabArea, DeviceTabArea}},
    {8, {DevicesHeading, GlobalTabButton, DeviceTabButton, PopupTitleBar, PopupWindowBackground}},
    {10, {PopupMenuBackground, TextButton, TextboxBackground, ComboBackground, ListboxBackground}},
    {12, {DeviceOutline, ToggleButton}},
    {14, {GroupOutline, ProgressBarBackground, ProgressBarForeground}},
    {19, {ToolTipBackground, DeviceBackground}},
};

// Generated scheme: the shift made before each group takes the colour, in order.
const Group generatedGroups[] = {
    {0, {TitleBarButton, ToolTipText}},
    {3, {WindowBackground, ToolTipOutline, ComboOutline, TextboxOutline}},
    {-4, {TitleBar, GlobalAreaBackground, DeviceAreaBackground, ListboxOutline}},
    {2, {GlobalHeading, DeviceHeading, GlobalTabArea, DeviceTabArea, DeviceBackground}},
    {2, {DevicesHeading, GlobalTabButton, DeviceTabButton, PopupTitleBar, PopupWindowBackground}},
    {2, {PopupMenuBackground, TextButton, TextboxBackground, ComboBackground}},
    {2, {DeviceOutline, ToggleButton, ListboxBackground}},
    {2, {GroupOutline, ProgressBarBackground, ProgressBarForeground}},
    {3, {ToolTipBackground}},
};

// How a JUCE identifier is derived from a colour.
enum class Derive
{
    same,
    contrasting,
    darker,
    brighter,
};

// One row of the copy table. Scheme entries and JUCE identifiers are both plain ints here, looked
// up by the same findColour, which lets a row read what an earlier row wrote.
struct Copy
{
    int source; // a ColourIds entry, or a JUCE identifier set by an earlier line
    Derive derive;
    int target;
};

// In order: a later line overrides an earlier one for the same identifier, and the scrollbar
// and slider lines read the button colour set just before.
const Copy juceCopies[] = {
    {PopupMenuBackground, Derive::same, juce::PopupMenu::backgroundColourId},
    {PopupMenuBackground, Derive::contrasting, juce::PopupMenu::highlightedTextColourId},
    {PopupMenuBackground, Derive::darker, juce::PopupMenu::highlightedBackgroundColourId},
    {TextboxBackground, Derive::same, juce::TextEditor::backgroundColourId},
    {TextboxOutline, Derive::same, juce::TextEditor::outlineColourId},
    {TextboxOutline, Derive::darker, juce::TextEditor::focusedOutlineColourId},
    {ComboBackground, Derive::same, juce::ComboBox::buttonColourId},
    {ComboBackground, Derive::same, juce::ComboBox::backgroundColourId},
    {ComboOutline, Derive::same, juce::ComboBox::outlineColourId},
    {TextButton, Derive::same, juce::TextButton::buttonColourId},
    {ListboxBackground, Derive::same, juce::ListBox::backgroundColourId},
    {ListboxOutline, Derive::same, juce::ListBox::outlineColourId},
    {GroupOutline, Derive::same, juce::GroupComponent::outlineColourId},
    {ToolTipBackground, Derive::same, juce::TooltipWindow::backgroundColourId},
    {ToolTipOutline, Derive::same, juce::TooltipWindow::outlineColourId},
    {ToolTipText, Derive::same, juce::TooltipWindow::textColourId},
    {ProgressBarBackground, Derive::same, juce::ProgressBar::backgroundColourId},
    {ProgressBarForeground, Derive::same, juce::ProgressBar::foregroundColourId},
    {juce::TextButton::buttonColourId, Derive::same, juce::ScrollBar::backgroundColourId},
    {juce::TextButton::buttonColourId, Derive::brighter, juce::ScrollBar::thumbColourId},
    {juce::TextButton::buttonColourId, Derive::same, juce::Slider::thumbColourId},
    {juce::TextButton::buttonColourId, Derive::brighter, juce::Slider::trackColourId},
    {TextboxOutline, Derive::same, juce::ListBox::outlineColourId},
    {DeviceTabArea, Derive::same, juce::ListBox::backgroundColourId},
    {PopupWindowBackground, Derive::same, juce::AlertWindow::backgroundColourId},
    {PopupWindowBackground, Derive::contrasting, juce::AlertWindow::textColourId},
    {PopupWindowBackground, Derive::contrasting, juce::AlertWindow::outlineColourId},
};

juce::String keyOf(const ::ColourIds::Entry& entry)
{
    return juce::String(entry.key.data(), entry.key.size());
}
} // namespace

// The blended scheme wins when both settings are on, and the explicit one is used when neither is.
void PELMLookAndFeel::loadColours()
{
    if (readDefaultBool("UseBlendedColours"))
        applyBlendedScheme();
    else if (readDefaultBool("UseGeneratedColourShades"))
        applyGeneratedScheme();
    else
        applyExplicitScheme();
    // Must come last, because it reads the identifiers that the chosen scheme has just set.
    copyOntoJuceColours();
}

juce::Colour PELMLookAndFeel::readColour(const juce::String& key) const
{
    return ColourMaths::explicitColour(readDefaultText(key));
}

// The key of each identifier doubles as the name of its setting, so no group table is needed and
// each identifier can have a colour of its own.
void PELMLookAndFeel::applyExplicitScheme()
{
    for (const auto& entry : ::ColourIds::all)
        setColour(entry.id, readColour(keyOf(entry)));
}

// Runs from BlendColour2 at level 0 towards BlendColour1 at level 19, the reverse of their
// numbering. For a channel going from 32 to 108 the step is (108 - 32) / 19 = 4, so level 3 gives
// 44, level 10 gives 72 and level 19 gives 108.
void PELMLookAndFeel::applyBlendedScheme()
{
    const auto end = static_cast<juce::uint32>(readDefaultText("BlendColour1").getHexValue32());
    const auto start = static_cast<juce::uint32>(readDefaultText("BlendColour2").getHexValue32());
    for (const auto& group : blendedGroups)
    {
        baseColour = ColourMaths::blendLevel(start, end, group.step);
        for (const auto key : group.keys)
            setColour(key, baseColour);
    }
}

// The steps add up, because each shift starts from the colour the previous group left. With a
// start brightness of 0.2 and no grey shades, the groups get about 0.2, 0.5, 0.1, 0.3, 0.5, 0.7,
// 0.9, 1.0 and 1.0. Moving a row or changing its step therefore affects the groups after it too.
void PELMLookAndFeel::applyGeneratedScheme()
{
    // Also sets greyShades, which shiftBaseColour reads, so this has to run before the loop.
    baseColour = ColourMaths::generatedStart(readDefaultInt("BaseColourHue"), readDefaultInt("BaseColourSaturation"),
                                             readDefaultInt("BaseColourValue"), greyShades);
    for (const auto& group : generatedGroups)
    {
        // A limit reached on the way is not made up for later: 0.8 + 0.3 stops at 1.0, and the
        // next shift of -0.4 gives 0.6 rather than 0.7.
        shiftBaseColour(group.step);
        for (const auto key : group.keys)
            setColour(key, baseColour);
    }
}

void PELMLookAndFeel::shiftBaseColour(int n)
{
    // A zero step keeps the colour as it is, without a trip through hue, saturation and
    // brightness.
    if (n != 0)
        baseColour = ColourMaths::shifted(baseColour, n, greyShades);
}

// The last row for a target wins: the list box background ends up as DeviceTabArea and its outline
// as TextboxOutline. The switch has no default, so a new Derive value needs its own case, or its
// targets keep their old colour.
void PELMLookAndFeel::copyOntoJuceColours()
{
    for (const auto& copy : juceCopies)
    {
        const auto colour = findColour(copy.source);
        switch (copy.derive)
        {
        case Derive::same:
            setColour(copy.target, colour);
            break;
        case Derive::contrasting:
            // At 1.0 the contrast is full: black for a light colour, white for a dark one.
            setColour(copy.target, colour.contrasting(1.0f));
            break;
        case Derive::darker:
            // Divides each channel by 1.4, so 140 becomes about 100.
            setColour(copy.target, colour.darker(0.4f));
            break;
        case Derive::brighter:
            // Divides each channel's distance to 255 by 1.4, so 115 becomes about 155.
            setColour(copy.target, colour.brighter(0.4f));
            break;
        }
    }
}
