#include "look/PELMLookAndFeel.h"

#include "log/EventLogger.h"
#include "look/ColourIds.h"
#include "settings/DefaultsHolder.h"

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
    clearSingletonInstance();
}

void PELMLookAndFeel::loadColours()
{
    applyExplicitScheme();
}

void PELMLookAndFeel::applyExplicitScheme()
{
    for (const auto& entry : ::ColourIds::all)
        setColour(entry.id, readColour(juce::String(entry.key.data(), entry.key.size())));
}

juce::Colour PELMLookAndFeel::readColour(const juce::String& key) const
{
    return juce::Colour(static_cast<juce::uint32>(readDefaultText(key).getHexValue32()) | 0xFF000000u);
}

void PELMLookAndFeel::dumpColours()
{
    logEvent("Dumping current color settings:");
    for (const auto& entry : ::ColourIds::all)
        logEvent(dumpLine(juce::String(entry.key.data(), entry.key.size()), findColour(entry.id)));
}

juce::String PELMLookAndFeel::dumpLine(const juce::String& key, juce::Colour colour)
{
    return "<VALUE name=\"" + key + "\" val=\""
         + juce::String::formatted("%06X", static_cast<unsigned>(colour.getARGB() & 0xFFFFFFu)) + "\"/>";
}

juce::Typeface::Ptr PELMLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    juce::Font drawn(font);
    drawn.setTypefaceName(textFamily);
    return juce::Typeface::createSystemTypefaceFor(drawn);
}
