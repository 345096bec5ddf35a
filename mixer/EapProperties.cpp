/*
 * Holds one settings file object for the process and opens it on demand. setStorageParameters must
 * come first; getUserSettings and testWriteAccess then create the object through openFiles. While
 * that fails the object stays null, and the next call tries again. instanceLock guards only the
 * instance pointer, not the members.
 */
#include "mixer/EapProperties.h"

#include "mixer/MixerNotices.h"

namespace {

juce::CriticalSection instanceLock;
EapProperties* instance = nullptr;  // guarded by instanceLock

}  // namespace

EapProperties* EapProperties::getInstance()
{
    const juce::ScopedLock hold(instanceLock);
    if (instance == nullptr)
        instance = new EapProperties();
    return instance;
}

// The file object is destroyed before the lock is taken, so its last save and its wait for the
// message manager do not run with instanceLock held.
EapProperties::~EapProperties()
{
    userProps.reset();
    const juce::ScopedLock hold(instanceLock);
    if (instance == this)
        instance = nullptr;
}

// Only stores the values; a file object that is already open keeps those it was created with.
void EapProperties::setStorageParameters(const juce::String& name, const juce::String& suffix,
                                         int ms, int opts)
{
    appName = name;
    fileSuffix = suffix;
    msBeforeSaving = ms;
    options = opts;
}

EapPropertiesFile* EapProperties::getUserSettings()
{
    if (userProps == nullptr)
        openFiles();
    return userProps.get();
}

void EapProperties::openFiles()
{
    if (appName.isNotEmpty() && userProps == nullptr)
        userProps = EapPropertiesFile::create(appName, fileSuffix, folderName, msBeforeSaving,
                                              options);
}

// Access is tested by really saving, so a successful call has also rewritten the file from the
// values in memory.
bool EapProperties::testWriteAccess(bool showWarning)
{
    if (userProps == nullptr)
        openFiles();
    const bool saved = userProps != nullptr && userProps->save();
    if (saved || !showWarning)
        return saved;
    // Without a file object the warning names the file the settings would have gone to.
    const juce::File file = userProps != nullptr
                                ? userProps->getFile()
                                : juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                      .getChildFile(".OlbinFirewire")
                                      .getChildFile(appName + fileSuffix);
    showMixerWarning(writeWarningTitle(appName), writeWarningText(appName, file));
    return false;
}

juce::String EapProperties::writeWarningTitle(const juce::String& name)
{
    return name + juce::translate(" - Unable to save settings");
}

juce::String EapProperties::writeWarningText(const juce::String& name, const juce::File& file)
{
    // The name and the path stay outside the translated pieces, so each piece is a fixed lookup
    // key.
    return juce::translate("An error occurred when trying to save the application's settings "
                           "file...\n\nIn order to save and restore its settings, ")
           + name + juce::translate(" needs to be able to write to the following file:\n")
           + "\n" + file.getFullPathName()
           + juce::translate("\n\nMake sure that this file isn't read-only, and that the disk "
                             "isn't full.")
           + juce::translate("\n\nDefaults will be used, but changes will not be saved.");
}
