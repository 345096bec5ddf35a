// Parsing of the unsigned numbers the device layer reads as text: a firmware file's text record
// fields and an old flash loader's vendor text.
//
// Thread use: any thread; no state.
#pragma once

#include <cstdint>
#include <string>

namespace pelm {

// `text` as hexadecimal when it holds an "x" (the digits after it, "0x1a2b"), else as decimal.
// A text that is not wholly a number of that base, or does not fit 64 bits, gives 0.
uint64_t from_string(const std::string& text);

} // namespace pelm
