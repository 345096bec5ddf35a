/*
 * Builds the log view's text by appending at the end and trimming at the front; a message without
 * the marker still adds an empty line and counts as an entry.
 */
#include "log/EventLogLines.h"

EventLogLines::EventLogLines(int maxEntries_) : maxEntries(maxEntries_) {}

void EventLogLines::add(const juce::String& message)
{
    const juce::String marker("[log event]");
    const int at = message.indexOfIgnoreCase(marker);
    const auto line = at >= 0 ? message.substring(at + marker.length()) : juce::String();
    logText << line.substring(0, maxLineLength) << "\r";

    const int before = entryCount++;
    if (before > maxEntries)
    {
        logText = logText.fromFirstOccurrenceOf("\r", false, false);
        --entryCount;
    }
}
