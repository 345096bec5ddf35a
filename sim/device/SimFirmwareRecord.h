// The firmware application record as the simulated firmware knows it: found in an image's bytes
// by either marker (the image it boots from says what it runs), composed as a binary record for
// the default flash, and the CRC-32 by which reports name an image's contents.
//
// Pure functions over byte buffers; callable from anywhere.
#pragma once

#include "shared/vorl_flash_loader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace olbin::sim {

// The record of the first marker in `bytes`: the binary record from 37 bytes after the binary
// marker's first byte, or the text record from the text marker's first byte. nullopt without a
// marker, or when the bytes end inside the record.
std::optional<pelm::vorl::FL_GET_APP_INFO_RETURN> find_firmware_record(
    std::span<const uint8_t> bytes);

// The binary marker, a NUL and the record's first 144 bytes in little-endian byte order.
std::vector<uint8_t> binary_firmware_record(const pelm::vorl::FL_GET_APP_INFO_RETURN& record);

// CRC-32 of IEEE 802.3 (the one zip and PNG use): reflected, polynomial 0xEDB88320, initial and
// final value all ones.
uint32_t crc32_of(std::span<const uint8_t> bytes);

} // namespace olbin::sim
