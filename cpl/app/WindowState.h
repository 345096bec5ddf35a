// The main window's stored state: its position only, the size always 700 x 640.
#pragma once

#include <juce_core/juce_core.h>

/** The text stored under "mainWindowPos" for a window state text of JUCE's form
    ("[fs ]x y width height[ frame top left bottom right]"): the position fields followed by
    " 700 640". The size is never remembered, as the device window resizes the main window per
    tab. */
juce::String storedWindowState(const juce::String& state);
