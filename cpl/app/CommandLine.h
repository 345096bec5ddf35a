// The control panel's command line.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

struct CommandLine
{
    /** --screenshots DIR: picture every window into DIR, then quit. */
    std::optional<juce::File> screenshotFolder;

    /** Reads the arguments after the program name; null with a one-line message in error. */
    static std::optional<CommandLine> parse(const juce::StringArray& arguments, juce::String& error);
};
