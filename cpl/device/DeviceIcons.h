// The device row's drawings: the device, the two padlocks and the information sign (the clock
// and the warning triangle are the bus page's).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace DeviceIcons
{
/** Each is a new drawable, or null when its picture cannot be parsed. Message thread. */
std::unique_ptr<juce::Drawable> createDevicePicture();
std::unique_ptr<juce::Drawable> createLocked();
std::unique_ptr<juce::Drawable> createUnlocked();
std::unique_ptr<juce::Drawable> createInfo();
} // namespace DeviceIcons
