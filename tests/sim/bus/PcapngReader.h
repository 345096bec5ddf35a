// Reads a pcapng file back for the tests: its blocks (framing checked on the way) and the
// options of a block, with the little-endian field readers the capture writes.
#pragma once

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace olbin::sim::test {

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
inline uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b.at(at) | b.at(at + 1) << 8);
}

struct Block {
    uint32_t type = 0;
    std::vector<uint8_t> body; // between the leading and the trailing length
};

// Splits a pcapng file into its blocks, checking the framing of each.
inline std::vector<Block> read_blocks(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    std::vector<Block> blocks;
    size_t at = 0;
    while (at < bytes.size()) {
        const uint32_t length = le32(bytes, at + 4);
        EXPECT_EQ(length % 4, 0u) << "block at " << at;
        EXPECT_GE(length, 12u);
        EXPECT_LE(at + length, bytes.size());
        if (length % 4 != 0 || length < 12 || at + length > bytes.size()) {
            break;
        }
        EXPECT_EQ(le32(bytes, at + length - 4), length) << "trailing length of block at " << at;
        blocks.push_back(
            {le32(bytes, at), std::vector<uint8_t>(bytes.begin() + long(at + 8),
                                                   bytes.begin() + long(at + length - 4))});
        at += length;
    }
    return blocks;
}

// The options of a block body from `from` on: code -> value.
inline std::map<uint16_t, std::string> options_of(const std::vector<uint8_t>& body, size_t from) {
    std::map<uint16_t, std::string> options;
    size_t at = from;
    while (at + 4 <= body.size()) {
        const uint16_t code = le16(body, at);
        const uint16_t length = le16(body, at + 2);
        if (code == 0) {
            break;
        }
        options[code] =
            std::string(body.begin() + long(at + 4), body.begin() + long(at + 4 + length));
        at += 4 + ((length + 3u) & ~3u);
    }
    return options;
}

} // namespace olbin::sim::test
