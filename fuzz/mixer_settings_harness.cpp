/*
 * Writes the input to a settings file, reads it through EapPropertiesFile, then saves and rereads
 * the result in the other forms. Each read and each save opens its own properties object, so what
 * is compared has really gone through the disk. The steps share one file name, and the order
 * matters: each save replaces the content the step before left there.
 */
#include "fuzz/mixer_settings_harness.h"

#include "mixer/EapPropertiesFile.h"

#include <juce_events/juce_events.h>

namespace mixer_fuzz {
namespace {

// One folder for the whole run; every input reuses the same file names in it.
const juce::File& workFolder()
{
    static const juce::File folder = [] {
        juce::File f = juce::File::createTempFile("mixer-settings-fuzz");
        f.createDirectory();
        return f;
    }();
    return folder;
}

// A new object loads the file from disk here, so nothing held in memory by the saving object can
// hide a loss.
juce::StringPairArray readBack(const juce::File& file, int options)
{
    EapPropertiesFile props(file, -1, options);
    return props.getAllProperties();
}

bool saveAs(const juce::File& file, const juce::StringPairArray& pairs, int options)
{
    // Without the delete, the constructor would load the old content and the new pairs would be
    // merged into it.
    file.deleteFile();
    EapPropertiesFile props(file, -1, options);
    props.getAllProperties().addArray(pairs);
    return props.save();
}

}  // namespace

std::string RunSettingsHarness(const uint8_t* data, size_t size)
{
    const juce::File file = workFolder().getChildFile("OlbinFirewire.eap.settings");
    const juce::File aside = workFolder().getChildFile("OlbinFirewire.eap.settings.unreadable");
    // A copy left by an earlier input would otherwise be taken for this one's.
    aside.deleteFile();
    if (!file.replaceWithData(data, size))
        return {};

    const juce::StringPairArray read = readBack(file, EapPropertiesFile::storeAsXML);
    if (aside.exists()) {
        juce::MemoryBlock kept;
        aside.loadFileAsData(kept);
        if (kept != juce::MemoryBlock(data, size))
            return "the unreadable file was not kept as it was";
        if (read.size() != 0)
            return "an unreadable file gave properties";
    }
    for (const auto& key : read.getAllKeys())
        if (key.isEmpty())
            return "an empty key was read";

    for (int options : {0, static_cast<int>(EapPropertiesFile::storeAsCompressedBinary)}) {
        if (!saveAs(file, read, options))
            return "a binary save failed";
        if (readBack(file, options) != read)
            return "a binary form did not read back what was saved";
    }

    if (!saveAs(file, read, EapPropertiesFile::storeAsXML))
        return "an XML save failed";
    const juce::StringPairArray once = readBack(file, EapPropertiesFile::storeAsXML);
    // Only the count is compared after the first XML round, as values may change their text there;
    // the second round must match in full.
    if (once.size() != read.size())
        return "the XML form lost or added properties";
    if (!saveAs(file, once, EapPropertiesFile::storeAsXML))
        return "a second XML save failed";
    if (readBack(file, EapPropertiesFile::storeAsXML) != once)
        return "the XML form did not settle after one round";
    return {};
}

}  // namespace mixer_fuzz
