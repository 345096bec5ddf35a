/*
 * Opens the defaults file lazily and links it to a second, in-memory set that answers for keys the
 * file lacks. Both getters go through open, which makes whatever is missing and needs setNames
 * first. The free functions read through one process-wide pointer that they do not own.
 */
#include "settings/DefaultsHolder.h"

namespace
{
DefaultsHolder* processHolder = nullptr;
}

DefaultsHolder::~DefaultsHolder()
{
    // Unlinks the fallback from the defaults before freeing it, since the defaults hold a plain
    // pointer to it.
    deleteFallback();
    defaults.reset();
}

void DefaultsHolder::setNames(const juce::String& newName, const juce::String& newSuffix)
{
    name = newName;
    suffix = newSuffix;
}

DefaultsFile* DefaultsHolder::getDefaults()
{
    if (defaults == nullptr)
        open();
    return defaults.get();
}

juce::PropertySet* DefaultsHolder::getFallback()
{
    if (fallback == nullptr)
        open();
    return fallback.get();
}

void DefaultsHolder::deleteFallback()
{
    if (defaults != nullptr)
        defaults->setFallbackPropertySet(nullptr);
    fallback.reset();
}

void DefaultsHolder::open()
{
    if (name.isEmpty())
        return;
    // Either half may be missing: after deleteFallback, getFallback makes a new empty set and the
    // file already read is kept.
    if (defaults == nullptr)
        defaults = DefaultsFile::create(name, suffix);
    if (fallback == nullptr)
        fallback = std::make_unique<juce::PropertySet>(true);
    defaults->setFallbackPropertySet(fallback.get());
}

DefaultsHolder* getDefaultsHolder()
{
    return processHolder;
}

void setDefaultsHolder(DefaultsHolder* holder)
{
    processHolder = holder;
}

bool readDefaultBool(const juce::String& key)
{
    auto* defaults = processHolder != nullptr ? processHolder->getDefaults() : nullptr;
    return defaults != nullptr && defaults->getBoolValue(key, false);
}

int readDefaultInt(const juce::String& key)
{
    auto* defaults = processHolder != nullptr ? processHolder->getDefaults() : nullptr;
    return defaults != nullptr ? defaults->getIntValue(key, 0) : 0;
}

juce::String readDefaultText(const juce::String& key)
{
    auto* defaults = processHolder != nullptr ? processHolder->getDefaults() : nullptr;
    return defaults != nullptr ? defaults->getValue(key, {}) : juce::String();
}
