// How the info page shows a packed version word.
#pragma once

#include <juce_core/juce_core.h>

/** The driver version: major (bits 24..28), minor (20..23), sub-minor (16..19) and build
    (0..15) joined with ".", then " local" when bit 31 is clear, " beta" when bit 29 is set and
    " instrumented" when bit 30 is set. 0xA4219F13 is "4.2.1.40723 beta". */
juce::String versionWordText(juce::uint32 version);

/** The driver label's value while no bus is attached. */
extern const char* const noBusVersionText;
