// How the mixer reaches the control panel's alert seam and its event log without depending on
// the panel: the panel installs one sink of each at start-up (tests install recording ones);
// without a sink, alerts and log lines are dropped.
//
// Threads: the sinks may be installed and called from any thread. Each sink pointer has its own
// recursive lock, held while the sink runs, so a sink is never removed during a call (a modal
// alert may show another alert from its nested loop). Alerts are shown on the message thread only.
#pragma once

#include <juce_core/juce_core.h>

class MixerAlertSink {
public:
    virtual ~MixerAlertSink() = default;
    // A modal warning with JUCE's default button.
    virtual void showWarning(const juce::String& title, const juce::String& message) = 0;
};

class MixerLogSink {
public:
    virtual ~MixerLogSink() = default;
    virtual void logMessage(const juce::String& line) = 0;
};

// Installs (or, with nullptr, removes) the sink; the caller keeps it alive while installed.
void setMixerAlertSink(MixerAlertSink* sink);
void setMixerLogSink(MixerLogSink* sink);

void showMixerWarning(const juce::String& title, const juce::String& message);
void logMixerLine(const juce::String& line);
