// The mixer settings file reader over any bytes: shared by the libFuzzer target
// (mixer_settings_fuzz.cpp) and the seeded GoogleTest that runs it in the normal build
// (tests/mixer).
//
// The bytes become the settings file, which an EapPropertiesFile reads as the mixer does: the
// XML form, or either binary form by its magic. Whatever it reads must hold no empty key, and
// must come back unchanged through a save and a read in each binary form; saved as XML and read
// twice it must settle (a value that is an XML element comes back in the element's own one-line
// text). A file that is neither form must be kept aside, never overwritten. Out-of-bounds
// accesses are the sanitizers' to find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mixer_fuzz {

// Runs one input on the message thread of a process whose caller has initialised JUCE (the
// file's locks and change messages need it). Returns an empty string when every check held,
// else the first failure.
std::string RunSettingsHarness(const uint8_t* data, size_t size);

}  // namespace mixer_fuzz
