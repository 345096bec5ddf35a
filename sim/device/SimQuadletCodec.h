// Byte order of the register space: quadlets travel big-endian, and texts are stored so that
// the host's quadlet swap turns them back into their byte sequence.
//
// A text field holds its characters in quadlet order with the first character of each group of
// four in the least significant byte of its quadlet; on the bus each group therefore appears
// reversed ("ABCD" travels as 'D' 'C' 'B' 'A'). Pure functions, callable from anywhere.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olbin::sim {

// Inline: the devices' per-cycle packet work calls them for every sample.
inline uint32_t load_be32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
           uint32_t(bytes[3]);
}

inline void store_be32(uint8_t* bytes, uint32_t value) {
    bytes[0] = uint8_t(value >> 24);
    bytes[1] = uint8_t(value >> 16);
    bytes[2] = uint8_t(value >> 8);
    bytes[3] = uint8_t(value);
}

// Quadlet values of a text field of `field_bytes` bytes (a multiple of 4): the text, then zero
// bytes up to the end of the field. The caller makes sure the text fits.
std::vector<uint32_t> text_to_quadlets(std::string_view text, uint32_t field_bytes);

// The text held by quadlet values, up to the first NUL byte or the end.
std::string quadlets_to_text(std::span<const uint32_t> quadlets);

} // namespace olbin::sim
