// The bus settings page's drawings: the clock beside the master box and the lock badge's
// warning triangle and padlock.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Icons
{
/** Each is a new drawable, or null when its picture cannot be parsed. Message thread. */
std::unique_ptr<juce::Drawable> createClock();
std::unique_ptr<juce::Drawable> createWarning();
std::unique_ptr<juce::Drawable> createPadlock();
} // namespace Icons
