/*
 * Sets up the shared look-and-feel and supplies its fonts and colour dump. Construction fills the
 * colour table through loadColours; dumpColours reads that table back through findColour.
 */
#include "look/PELMLookAndFeel.h"

#include "log/EventLogger.h"
#include "mixer/ColourIds.h"

JUCE_IMPLEMENT_SINGLETON(PELMLookAndFeel)

namespace
{
// Installed on every machine with the fonts-dejavu-core package; a family that is missing
// would draw no text at all.
constexpr const char* textFamily = "DejaVu Sans";
} // namespace

PELMLookAndFeel::PELMLookAndFeel()
{
    loadColours();
}

PELMLookAndFeel::~PELMLookAndFeel()
{
    // Clears the singleton pointer, which would otherwise still refer to the deleted object.
    clearSingletonInstance();
}

void PELMLookAndFeel::dumpColours()
{
    logEvent("Dumping current color settings:");
    for (const auto& entry : ::ColourIds::all)
        logEvent(dumpLine(juce::String(entry.key.data(), entry.key.size()), findColour(entry.id)));
}

juce::String PELMLookAndFeel::dumpLine(const juce::String& key, juce::Colour colour)
{
    // The mask drops the alpha, so 0xFF3CB371 is written as 3CB371.
    return "<VALUE name=\"" + key + "\" val=\""
         + juce::String::formatted("%06X", static_cast<unsigned>(colour.getARGB() & 0xFFFFFFu)) + "\"/>";
}

juce::Typeface::Ptr PELMLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    juce::Font drawn(font);
    // Works on a copy, so only the family changes.
    drawn.setTypefaceName(textFamily);
    return juce::Typeface::createSystemTypefaceFor(drawn);
}

juce::Font PELMLookAndFeel::getPopupMenuFont()
{
    return juce::Font(14.0f);
}

juce::Font PELMLookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    // A box 16 high gets 13.6; from 18 upwards the limit of 15 applies.
    return juce::Font(juce::jmin(15.0f, static_cast<float>(box.getHeight()) * 0.85f));
}
