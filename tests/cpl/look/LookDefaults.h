// The defaults a look-and-feel test reads: the built-in ones under an optional cpl.defs of the
// test's own, installed as the process's holder for the test's lifetime.
#pragma once

#include "settings/BuiltInDefaults.h"
#include "settings/DefaultsHolder.h"

#include <cstdlib>

namespace look_test
{
class LookDefaults
{
public:
    /** values: the VALUE lines of a cpl.defs; empty for none. */
    explicit LookDefaults(const juce::String& values = {})
    {
        folder = juce::File::createTempFile("cpl-look-resources");
        folder.createDirectory();
        ::setenv("OLBIN_CPL_RESOURCES", folder.getFullPathName().toRawUTF8(), 1);
        if (values.isNotEmpty())
            folder.getChildFile("cpl.defs")
                .replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n");
        holder.setNames("cpl", "defs");
        writeBuiltInDefaults(*holder.getFallback());
        setDefaultsHolder(&holder);
    }

    ~LookDefaults()
    {
        setDefaultsHolder(nullptr);
        ::unsetenv("OLBIN_CPL_RESOURCES");
        folder.deleteRecursively();
    }

    static juce::String value(const juce::String& key, const juce::String& val)
    {
        return "<VALUE name=\"" + key + "\" val=\"" + val + "\"/>\n";
    }

private:
    juce::File folder;
    DefaultsHolder holder;
};
} // namespace look_test
