/*
 * Picks the base from the presence of an x, then lets std::from_chars parse the whole remainder.
 */
#include "pal/from_string.h"

#include <charconv>

namespace pelm {

uint64_t from_string(const std::string& text) {
    const size_t x = text.find_first_of("xX");
    const int radix = x == std::string::npos ? 10 : 16;
    // "0x1a2b" is parsed from "1a2b"; "12x" leaves an empty range and gives 0.
    const char* first = text.data() + (x == std::string::npos ? 0 : x + 1);
    const char* last = text.data() + text.size();
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, radix);
    if (error != std::errc() || end != last || first == last)
        return 0;
    return value;
}

} // namespace pelm
