/*
 * Sends time-stamped lines to the listeners as action messages, which JUCE delivers later on the
 * message thread; the marker in front is the one EventLogLines::add searches for.
 */
#include "log/EventLogger.h"

JUCE_IMPLEMENT_SINGLETON(EventLogger)

EventLogger::~EventLogger()
{
    clearSingletonInstance();
}

void EventLogger::logMessage(const juce::String& text)
{
    if (text.isEmpty())
        return;
    sendActionMessage("[log event]" + formatLogTime(juce::Time::getCurrentTime()) + " : " + text);
}

void EventLogger::detach() noexcept
{
    // Clears only the singleton pointer; the object itself stays alive until JUCE deletes it at
    // shutdown.
    clearSingletonInstance();
}

juce::String formatLogTime(const juce::Time& time)
{
    return juce::String(time.getHoursInAmPmFormat()) + ":" + juce::String(time.getMinutes()).paddedLeft('0', 2)
         + ":" + juce::String(time.getSeconds()).paddedLeft('0', 2) + (time.isAfternoon() ? "pm" : "am");
}

void logEvent(const juce::String& text)
{
    if (auto* logger = EventLogger::getInstance())
        logger->logMessage(text);
}
