/*
 * Looks the folder up afresh on each call; a relative name in the variable is taken from the
 * current working directory.
 */
#include "settings/CplResources.h"

#include <cstdlib>

namespace CplResources
{
juce::File folder()
{
    if (const char* named = std::getenv("OLBIN_CPL_RESOURCES"); named != nullptr && *named != 0)
        return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(named));
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("Resources");
}
} // namespace CplResources
