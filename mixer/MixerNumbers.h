// Decimal numbers of mixer commands and mixer descriptions, read the forgiving way both formats
// are written, but saturating: a number too long for 32 bits becomes the nearest 32-bit value
// instead of wrapping round into something that looks valid.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Leading white space skipped, an optional minus sign (and, with `acceptPlus`, a plus sign),
// then decimal digits up to the first other character; 0 when there are no digits.
int32_t readSaturatedInt(juce::StringRef text, bool acceptPlus = false);

// A description attribute read as such a number; `fallback` when the attribute is missing.
int32_t readIntAttribute(const juce::XmlElement& element, juce::StringRef name, int32_t fallback);
