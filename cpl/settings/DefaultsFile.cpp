/*
 * Loads a properties XML document into the set once, in the constructor, where each early return
 * simply leaves the set empty.
 */
#include "settings/DefaultsFile.h"

#include "settings/CplResources.h"

DefaultsFile::DefaultsFile(const juce::File& source) : juce::PropertySet(true), file(source)
{
    if (!file.existsAsFile())
        return;
    juce::XmlDocument document(file);
    const auto root = document.getDocumentElementIfTagMatches("PROPERTIES");
    if (root == nullptr)
        return;
    for (const auto* value : root->getChildWithTagNameIterator("VALUE"))
    {
        const auto key = value->getStringAttribute("name");
        // Entries without a name are skipped. Names that differ only in case are one key, so the
        // last of them in the file wins.
        if (key.isNotEmpty())
            setValue(key, value->getStringAttribute("val"));
    }
}

juce::File DefaultsFile::locate(const juce::String& name, const juce::String& suffix)
{
    return CplResources::folder().getChildFile(name).withFileExtension(suffix);
}

std::unique_ptr<DefaultsFile> DefaultsFile::create(const juce::String& name, const juce::String& suffix)
{
    if (name.isEmpty())
        return nullptr;
    return std::make_unique<DefaultsFile>(locate(name, suffix));
}
