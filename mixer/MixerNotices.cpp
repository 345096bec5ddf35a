/*
 * Forwards alerts and log lines to two process-wide sink pointers, each behind its own lock.
 */
#include "mixer/MixerNotices.h"

namespace {

juce::CriticalSection alertLock;
MixerAlertSink* alertSink = nullptr;  // guarded by alertLock

juce::CriticalSection logLock;
MixerLogSink* logSink = nullptr;  // guarded by logLock

}  // namespace

void setMixerAlertSink(MixerAlertSink* sink)
{
    // Waits for a call that another thread is making on the old sink, so that sink may be
    // destroyed once this returns.
    const juce::ScopedLock hold(alertLock);
    alertSink = sink;
}

void setMixerLogSink(MixerLogSink* sink)
{
    const juce::ScopedLock hold(logLock);
    logSink = sink;
}

void showMixerWarning(const juce::String& title, const juce::String& message)
{
    const juce::ScopedLock hold(alertLock);
    if (alertSink != nullptr)
        alertSink->showWarning(title, message);
}

void logMixerLine(const juce::String& line)
{
    const juce::ScopedLock hold(logLock);
    if (logSink != nullptr)
        logSink->logMessage(line);
}
