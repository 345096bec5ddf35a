/*
 * Installs itself in the mixer's alert and log slots for its lifetime and forwards what arrives to
 * the dialogs and the event logger, dropping log lines while no logger exists.
 */
#include "device/PanelMixerNotices.h"

#include "dialogs/Dialogs.h"
#include "log/EventLogger.h"

PanelMixerNotices::PanelMixerNotices()
{
    setMixerAlertSink(this);
    setMixerLogSink(this);
}

PanelMixerNotices::~PanelMixerNotices()
{
    setMixerAlertSink(nullptr);
    setMixerLogSink(nullptr);
}

void PanelMixerNotices::showWarning(const juce::String& title, const juce::String& message)
{
    Dialogs::showMessage(title, message);
}

void PanelMixerNotices::logMessage(const juce::String& line)
{
    if (auto* logger = EventLogger::getInstance())
        logger->logMessage(line);
}
