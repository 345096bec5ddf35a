// The control panel's resources folder: what a macOS bundle keeps in Contents/Resources.
#pragma once

#include <juce_core/juce_core.h>

namespace CplResources
{
/** The folder holding cpl.defs, the logo and the other read-only resources: the folder named by
    OLBIN_CPL_RESOURCES when that is set and not empty, otherwise "Resources" beside the
    executable. Any thread. */
juce::File folder();
} // namespace CplResources
