// Blender's description sources and its save into the mixer settings file.
#include "mixer/Blender.h"

#include "mixer/BuiltInDescriptions.h"
#include "mixer/DescriptionKeys.h"
#include "mixer/EapProperties.h"
#include "mixer/MixerDescription.h"
#include "mixer/MixerNotices.h"
#include "mixer/MixerNumbers.h"
#include "mixer/MixerXml.h"
#include "pal/exceptions.h"

namespace {

const char* const kAlertTitle = "Mixer Panel";
const char* const kNotSavedText =
    "Mixer Settings will not be saved due to write permissions.\nReinstall your software or "
    "contact your product manufacturer for support.";
const char* const kNotFoundText =
    "A Mixer Description was not found,\nor is not compatible.\n\nReinstall your software or "
    "contact your\nproduct manufacturer for support.";
const char* const kDeviceCorruptText =
    "The Mixer Settings defaults file in the device is corrupted or incompatible.\nContact your "
    "product manufacturer for support.";

// Below this many routes in rate mode 0 a model is not worth saving.
constexpr uint32_t kLeastSavedRoutes = 4;

}  // namespace

// The sources are tried in a fixed order, and the short circuit stops at the first that succeeds.
// Each loader commits the model itself before it returns true, so a later source cannot replace
// it; one that is absent or rejected just hands on to the next.
void Blender::loadDescription(event_device& device)
{
    EapProperties* holder = EapProperties::getInstance();
    // This must come before the file is asked for, because openFiles does nothing while the name
    // is empty.
    holder->setStorageParameters("OlbinFirewire", ".eap.settings", -1,
                                 EapPropertiesFile::storeAsXML);
    settingsFile = holder->getUserSettings();
    // The test really saves the file, so it must precede the read from disk. On a first run it can
    // leave a PROPERTIES document without any VALUE, which counts as version -1, and the bundle is
    // tried next. A failure warns but does not stop the load.
    if (!holder->testWriteAccess(true))
        showMixerWarning(kAlertTitle, kNotSavedText);
    if (loadFromSettings() || loadFromBundle() || loadFromDevice(device) || loadBuiltIn(device))
        return;
    showMixerWarning(kAlertTitle, kNotFoundText);
}

// The file as it is on disk, not the properties held in memory.
bool Blender::loadFromSettings()
{
    if (settingsFile == nullptr || !settingsFile->getFile().existsAsFile())
        return false;
    // This is the only source looked up by device key, the key saveSettings writes under; the
    // others hold descriptions per model.
    return loadFromText(settingsFile->getFile().loadFileAsString(), deviceKey(guid.load()),
                        false);
}

bool Blender::loadFromBundle()
{
    const juce::File file = resourcesFolder.getChildFile("eap_mixer.xml");
    if (!file.existsAsFile())
        return false;
    return loadFromText(file.loadFileAsString(), modelKey(guid.load()), false);
}

// The image's text ends at its first NUL. A flash error is logged and the next source tried.
bool Blender::loadFromDevice(event_device& device)
{
    std::string data;
    try {
        if (device.image_read("eap_defaults", data) == 0)
            return false;
    } catch (const pelm::exception::base& e) {
        logMixerLine("The mixer description in the device could not be read: "
                     + juce::String(e.m_description));
        return false;
    }
    // Without a NUL, find returns npos and substr keeps the whole text.
    const size_t end = data.find('\0');
    const std::string text = data.substr(0, end);
    return loadFromText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())),
                        modelKey(guid.load()), true);
}

bool Blender::loadBuiltIn(event_device& device)
{
    const juce::String text =
        builtInDescriptionText(device.m_app_info.vendor_id, device.m_app_info.product_id);
    if (text.isEmpty())
        return false;
    return loadFromText(text, modelKey(guid.load()), false);
}

bool Blender::loadFromText(const juce::String& text, const juce::String& key, bool fromDevice)
{
    // The member owns the tree that value and desc point into below, so it must not be replaced
    // during the loops.
    document = parseXmlText(text);
    if (document == nullptr)
        return false;
    // A document without a version counts as version -1; the last "version" counts.
    int32_t documentVersion = -1;
    // The version is settled before any description is tried, so their order in the text does not
    // matter. Versions 3 and then 1 give 1, and the document is refused.
    for (const auto* value : document->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name").equalsIgnoreCase("version"))
            documentVersion = readIntAttribute(*value, "val", -1);
    if (documentVersion < 2)
        return false;
    for (const auto* value : document->getChildWithTagNameIterator("VALUE")) {
        if (!value->getStringAttribute("name").equalsIgnoreCase(key))
            continue;
        const juce::XmlElement* desc = value->getChildByName("EAP_DESC");
        if (desc == nullptr)
            continue;
        // Commit follows only a successful parse into the scratch object; after a rejected one the
        // loop goes on to the next VALUE with this key.
        auto scratch = state.scratchForParsing();
        if (parseDescription(*desc, *scratch, state.gainFactors())) {
            state.commit(*scratch);
            version = documentVersion;
            return true;
        }
        if (fromDevice)
            showMixerWarning(kAlertTitle, kDeviceCorruptText);
    }
    return false;
}

// A refusal is silent. The loaded check comes first, so without a description the write test,
// which itself saves the file, does not run. Three active routes in mode 0 are refused, four are
// enough.
void Blender::saveSettings(uint64_t deviceGuid)
{
    const MixerModel& model = state.model();
    if (!state.descriptionLoaded() || !EapProperties::getInstance()->testWriteAccess(false)
        || deviceGuid == 0 || model.numMixers <= 0 || model.modes[0].streams.numRx == 0
        || model.modes[0].active.count < kLeastSavedRoutes || settingsFile == nullptr)
        return;
    const auto desc = writeDescription(model);
    settingsFile->setValue("version", version);
    // The element is stored as text; saveAsXml parses it back and nests it under its VALUE, where
    // loadFromText searches.
    settingsFile->setValue(deviceKey(deviceGuid), EapPropertiesFile::elementText(*desc));
    settingsFile->save();
}
