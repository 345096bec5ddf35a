// The mixer engine's alerts and log lines, shown and logged by the control panel.
#pragma once

#include "mixer/MixerNotices.h"

/** While it lives, the mixer's alerts go through the panel's dialog seam (one "OK" button) and
    its log lines to the event log. The device window, which owns the engine, holds one for the
    engine's whole life. Construct and destroy on the message thread; the alert is shown on the
    message thread, a log line may come from any thread. */
class PanelMixerNotices : public MixerAlertSink, public MixerLogSink
{
public:
    PanelMixerNotices();
    ~PanelMixerNotices() override;

    void showWarning(const juce::String& title, const juce::String& message) override;
    void logMessage(const juce::String& line) override;
};
