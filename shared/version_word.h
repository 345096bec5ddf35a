// The packed version word: the driver's version, and the packing every firmware version of the
// device family uses too.
//
//   bit 31     clear = a local build
//   bit 30     set = an instrumented build
//   bit 29     set = a beta build
//   bits 24-28 major, 20-23 minor, 16-19 sub-version, 0-15 build number
//
// Its text is "major.minor.sub.build" followed by " local", " beta" and " instrumented", in that
// order, for the flags that apply. Formatting writes into a caller's char buffer so kernel code
// needs no allocation; shared/version_text.h adds a std::string form. Header only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelm::vorl {

// The driver's own version: 4.2.1.40723 beta.
inline constexpr uint32_t kDriverVersionWord = 0xA4219F13;

inline constexpr uint32_t kVersionReleaseBit = 0x80000000;
inline constexpr uint32_t kVersionInstrumentedBit = 0x40000000;
inline constexpr uint32_t kVersionBetaBit = 0x20000000;

// Buffer size that holds the longest text ("31.15.15.65535 local beta instrumented") with its NUL.
inline constexpr size_t kVersionTextBytes = 39;

constexpr uint32_t version_major(uint32_t word) {
    return (word >> 24) & 0x1F;
}
constexpr uint32_t version_minor(uint32_t word) {
    return (word >> 20) & 0xF;
}
constexpr uint32_t version_sub(uint32_t word) {
    return (word >> 16) & 0xF;
}
constexpr uint32_t version_build(uint32_t word) {
    return word & 0xFFFF;
}
constexpr bool version_is_local(uint32_t word) {
    return (word & kVersionReleaseBit) == 0;
}
constexpr bool version_is_instrumented(uint32_t word) {
    return (word & kVersionInstrumentedBit) != 0;
}
constexpr bool version_is_beta(uint32_t word) {
    return (word & kVersionBetaBit) != 0;
}

// Packs the four numbers with the given flag bits (kVersion*Bit). Each number is cut to the width
// of its field, so a number too large for it cannot spill into a neighbour.
constexpr uint32_t make_version_word(uint32_t major, uint32_t minor, uint32_t sub, uint32_t build,
                                     uint32_t flag_bits) {
    return (flag_bits & (kVersionReleaseBit | kVersionInstrumentedBit | kVersionBetaBit)) |
           (major & 0x1F) << 24 | (minor & 0xF) << 20 | (sub & 0xF) << 16 | (build & 0xFFFF);
}

namespace version_detail {

// Appends to a fixed buffer, keeping room for the terminating NUL, and counts every character
// the full text needs whether or not it fits.
struct TextSink {
    char* buffer;
    size_t size;
    size_t length = 0;

    constexpr void put(char c) {
        if (length + 1 < size) {
            buffer[length] = c;
        }
        ++length;
    }
    constexpr void put(const char* text) {
        while (*text != '\0') {
            put(*text++);
        }
    }
    constexpr void put_decimal(uint32_t value) {
        char digits[10] = {};
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count != 0) {
            put(digits[--count]);
        }
    }
    constexpr void terminate() {
        if (size != 0) {
            buffer[length < size ? length : size - 1] = '\0';
        }
    }
};

} // namespace version_detail

// Writes the text of word into buffer (size bytes), cut to fit and always NUL-terminated when
// size is not 0. Answers the length of the whole text, as snprintf does: an answer of size or
// more means the text was cut.
constexpr size_t format_version_word(uint32_t word, char* buffer, size_t size) {
    version_detail::TextSink sink{buffer, size};
    sink.put_decimal(version_major(word));
    sink.put('.');
    sink.put_decimal(version_minor(word));
    sink.put('.');
    sink.put_decimal(version_sub(word));
    sink.put('.');
    sink.put_decimal(version_build(word));
    if (version_is_local(word)) {
        sink.put(" local");
    }
    if (version_is_beta(word)) {
        sink.put(" beta");
    }
    if (version_is_instrumented(word)) {
        sink.put(" instrumented");
    }
    sink.terminate();
    return sink.length;
}

} // namespace pelm::vorl
