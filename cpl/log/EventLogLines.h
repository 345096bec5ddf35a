// The lines the log view keeps: the newest entries, each ended by a carriage return.
#pragma once

#include <juce_core/juce_core.h>

/** The log view's text. Each added message keeps what follows its first "[log event]" (searched
    without case), cut to 94 characters and ended by one carriage return. Once more than
    maxEntries + 1 lines were added, each new one drops the text up to the first carriage return,
    so the view holds maxEntries + 1 lines. Message thread only (the log view owns it). */
class EventLogLines
{
public:
    static constexpr int maxLineLength = 94;

    explicit EventLogLines(int maxEntries);

    void add(const juce::String& message);

    const juce::String& text() const noexcept { return logText; }
    int count() const noexcept { return entryCount; }

private:
    int maxEntries;
    int entryCount = 0;
    juce::String logText;
};
