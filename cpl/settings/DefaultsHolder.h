// The one holder of the read-only defaults: cpl.defs over the built-in defaults.
#pragma once

#include "settings/DefaultsFile.h"

/** Holds the defaults file and the set of built-in defaults that backs it. Created by start-up,
    deleted by shutdown; message thread only. */
class DefaultsHolder
{
public:
    DefaultsHolder() = default;
    ~DefaultsHolder();

    /** Base name and extension of the defaults file ("cpl", "defs"). */
    void setNames(const juce::String& name, const juce::String& suffix);

    /** The set every page reads: a key absent from the file comes from the built-in defaults,
        and only a key absent from both yields the caller's default. Opens on first use; null
        while no name is set. */
    DefaultsFile* getDefaults();

    /** The built-in defaults (start-up fills them). Opens on first use; null while no name is set. */
    juce::PropertySet* getFallback();

    /** Drops the built-in defaults. The defaults file no longer falls back on them, so a later
        read of a key the file lacks yields the caller's default. */
    void deleteFallback();

private:
    void open();

    std::unique_ptr<DefaultsFile> defaults;
    std::unique_ptr<juce::PropertySet> fallback;
    juce::String name;
    juce::String suffix;

    JUCE_DECLARE_NON_COPYABLE(DefaultsHolder)
};

/** The process's holder: start-up sets it, shutdown clears it.
    Message thread only. */
DefaultsHolder* getDefaultsHolder();
void setDefaultsHolder(DefaultsHolder* holder);

/** Reads a key through the process's holder, with false, 0 or an empty text when the key is
    absent everywhere or no holder exists. Message thread only. */
bool readDefaultBool(const juce::String& key);
int readDefaultInt(const juce::String& key);
juce::String readDefaultText(const juce::String& key);
