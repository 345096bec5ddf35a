// std::string form of a packed version word, for user-space callers; kernel code formats into a
// buffer with format_version_word.
#pragma once

#include "shared/version_word.h"

#include <cstdint>
#include <string>

namespace pelm::vorl {

inline std::string version_text(uint32_t word) {
    char buffer[kVersionTextBytes];
    const size_t length = format_version_word(word, buffer, sizeof(buffer));
    return std::string(buffer, length < sizeof(buffer) ? length : sizeof(buffer) - 1);
}

} // namespace pelm::vorl
