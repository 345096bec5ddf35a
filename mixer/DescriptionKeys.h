// The keys under which mixer descriptions are stored: "%08x%08x" (lower-case hexadecimal) of two
// 32-bit halves made from a device's 64-bit GUID. Keys compare without regard to case.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The device key (the settings file): the GUID's upper and lower halves as they are.
juce::String deviceKey(uint64_t guid);

// The model key (bundle file, device image, built-in texts): the upper half without its low byte
// (the 24-bit vendor id shifted left by 8), the lower half with only bits 22..31 (the product id).
juce::String modelKey(uint64_t guid);
juce::String modelKey(uint32_t vendorId, uint32_t productId);
