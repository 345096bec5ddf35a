// The control panel's one look-and-feel: its colour scheme and fonts.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Installed as JUCE's default at start-up, after the built-in defaults exist, so that every
    window draws with it. The colours live in the look-and-feel's colour table under ColourIds.
    Created on first use and never re-created; JUCE deletes it after shutdown. Message thread
    only. */
class PELMLookAndFeel : public juce::LookAndFeel_V2, public juce::DeletedAtShutdown
{
public:
    PELMLookAndFeel();
    ~PELMLookAndFeel() override;

    /** Computes every colour anew from the defaults (construction and the F5 refresh). */
    void loadColours();

    /** Writes the current colours to the event log as "VALUE" lines of the defaults file
        format, after a heading line: 32 lines. */
    void dumpColours();

    /** The dump's line for one colour: <VALUE name="KEY" val="RRGGBB"/>. */
    static juce::String dumpLine(const juce::String& key, juce::Colour colour);

    // ^juce::LookAndFeel_V2
    /** Every text is drawn in DejaVu Sans, in the size and style the caller asked for. */
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;

    JUCE_DECLARE_SINGLETON(PELMLookAndFeel, true)

private:
    void applyExplicitScheme();
    juce::Colour readColour(const juce::String& key) const;

    bool greyShades = true;
    juce::Colour baseColour;
};
