/*
 * Accepts only --screenshots followed by a non-empty folder, resolved against the current
 * directory; other input gives the usage text and no result.
 */
#include "app/CommandLine.h"

std::optional<CommandLine> CommandLine::parse(const juce::StringArray& arguments, juce::String& error)
{
    CommandLine line;
    for (int i = 0; i < arguments.size(); ++i)
    {
        if (arguments[i] == "--screenshots" && i + 1 < arguments.size() && arguments[i + 1].isNotEmpty())
        {
            // The increment consumes the folder argument; a repeated option replaces the earlier
            // folder.
            line.screenshotFolder = juce::File::getCurrentWorkingDirectory().getChildFile(arguments[++i]);
            continue;
        }
        error = "usage: OlbinFirewireCpl [--screenshots DIR]";
        return std::nullopt;
    }
    return line;
}
