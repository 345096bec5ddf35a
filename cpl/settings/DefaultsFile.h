// The read-only defaults file cpl.defs: a properties document whose keys every page reads.
#pragma once

#include <juce_core/juce_core.h>

/** One read of the defaults file. Keys are compared without case; the set is never written back
    (JUCE's default propertyChanged does nothing). A missing, unreadable or malformed file, or one
    whose root element is not "PROPERTIES", gives an empty set. Message thread only (PropertySet
    locks each access itself). */
class DefaultsFile : public juce::PropertySet
{
public:
    explicit DefaultsFile(const juce::File& source);
    ~DefaultsFile() override = default;

    /** The file name in the resources folder with its extension replaced by suffix. */
    static juce::File locate(const juce::String& name, const juce::String& suffix);

    /** A set read from locate(name, suffix); null only for an empty name. */
    static std::unique_ptr<DefaultsFile> create(const juce::String& name, const juce::String& suffix);

    const juce::File& getFile() const noexcept { return file; }

private:
    juce::File file;

    JUCE_DECLARE_NON_COPYABLE(DefaultsFile)
};
