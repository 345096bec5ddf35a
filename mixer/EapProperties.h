// EapProperties: the process-wide holder of the mixer settings file. It creates the file object
// on first need from the storage parameters it was given and tests that the file can be written.
//
// Threads: getInstance may be called from any thread (its creation is locked); the rest runs on
// the message thread. The holder is deleted at shutdown (DeletedAtShutdown), which saves the file
// once more when anything was set.
#pragma once

#include "mixer/EapPropertiesFile.h"

#include <juce_events/juce_events.h>

#include <memory>

class EapProperties : private juce::DeletedAtShutdown {
public:
    static EapProperties* getInstance();
    ~EapProperties() override;

    // The mixer passes "OlbinFirewire", ".eap.settings", -1 and EapPropertiesFile::storeAsXML.
    void setStorageParameters(const juce::String& name, const juce::String& suffix,
                              int msBeforeSaving, int options);

    // The file object, created when there is none; null when the file has no place.
    EapPropertiesFile* getUserSettings();
    void openFiles();

    // Saves the file once. On failure with `showWarning`, first shows the settings warning.
    bool testWriteAccess(bool showWarning);

    // The warning's title and text for `appName` and the file that could not be written.
    static juce::String writeWarningTitle(const juce::String& appName);
    static juce::String writeWarningText(const juce::String& appName, const juce::File& file);

private:
    EapProperties() = default;

    std::unique_ptr<EapPropertiesFile> userProps;
    juce::String appName;
    juce::String fileSuffix;
    juce::String folderName;
    int msBeforeSaving = -1;
    int options = 0;
};
