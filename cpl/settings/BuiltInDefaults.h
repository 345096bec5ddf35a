// The 50 built-in defaults that back every key of cpl.defs.
#pragma once

#include <juce_core/juce_core.h>

#include <span>

struct BuiltInDefault
{
    const char* key;
    const char* value; // booleans as "1" and "0"
};

/** The built-in defaults in the order start-up sets them. */
std::span<const BuiltInDefault> builtInDefaults();

/** Writes every built-in default into set (start-up, before anything reads a key). */
void writeBuiltInDefaults(juce::PropertySet& set);
