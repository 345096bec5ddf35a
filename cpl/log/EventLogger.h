// The process-wide event log: every writer of the control panel adds its lines here.
#pragma once

#include <juce_events/juce_events.h>

/** Stamps each line with the local time of day and hands it, as an action message
    "[log event]" + time + " : " + text, to the log view on the message thread.

    Created on first use and never re-created: once the log view has detached it at shutdown,
    getInstance() yields null for the rest of the run. logMessage may be called from any thread. */
class EventLogger : public juce::DeletedAtShutdown, public juce::ActionBroadcaster
{
public:
    EventLogger() = default;
    ~EventLogger() override;

    /** Adds one line; an empty text adds nothing. Any thread. */
    void logMessage(const juce::String& text);

    /** Forgets this logger as the process's logger (the log view's destructor): later writers
        find no logger. */
    void detach() noexcept;

    JUCE_DECLARE_SINGLETON(EventLogger, true)
};

/** The time of day as a log line shows it: 12-hour form without leading zero, minutes and
    seconds as two digits, "am" or "pm" with no space (12:05:03am, 3:07:09pm). */
juce::String formatLogTime(const juce::Time& time);

/** Logs text through the process's logger when there is one. Any thread. */
void logEvent(const juce::String& text);
