/*
 * Unpacks a 32-bit version word into four decimal fields by shift and mask, then appends words for
 * its flag bits.
 */
#include "bus/VersionText.h"

const char* const noBusVersionText = "- unknown -  no devices found.";

juce::String versionWordText(juce::uint32 version)
{
    // The five-bit mask keeps the flags out of the major number: 0xA4 & 0x1F is 4.
    auto text = juce::String::formatted("%i.%i.%i.%i", static_cast<int>((version >> 24) & 0x1F),
                                        static_cast<int>((version >> 20) & 0xF), static_cast<int>((version >> 16) & 0xF),
                                        static_cast<int>(version & 0xFFFF));
    if ((version & 0x80000000u) == 0)
        text << " local";
    if ((version & 0x20000000u) != 0)
        text << " beta";
    if ((version & 0x40000000u) != 0)
        text << " instrumented";
    return text;
}
