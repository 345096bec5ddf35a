// The mixer descriptions built into the program, for the two models whose devices may carry none
// of their own: wrapper documents of the PROPERTIES / VALUE form, each with the version and one
// description under its model key.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The document for the firmware's vendor and product id, with its key made from them; empty when
// the program has none (another vendor than ours, or another product than 4 and 6).
juce::String builtInDescriptionText(uint32_t vendorId, uint32_t productId);
