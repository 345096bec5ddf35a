// The mixer description reader over any text: shared by the libFuzzer target
// (mixer_description_fuzz.cpp) and the seeded GoogleTest that runs it in the normal build
// (tests/mixer).
//
// The text is read the way every description source is: parsed as XML without a file behind
// it, then every EAP_DESC element (the root itself, or the child of a VALUE) is parsed into a
// scratch model. A description that is accepted must keep every bound of the model (counts,
// text fields ended within their size), must survive the engine's load announcement and a round
// of commands on every mixer and channel, and its written form must be accepted again and write
// back to the very same text. Out-of-bounds accesses are the sanitizers' to find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mixer_fuzz {

// Runs one input. Returns an empty string when every check held, else the first failure.
std::string RunDescriptionHarness(const uint8_t* data, size_t size);

}  // namespace mixer_fuzz
