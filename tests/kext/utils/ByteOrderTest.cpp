// Quadlet byte swaps of register transfers: complete quadlets reverse, nothing at or past the
// length is touched, and the buffers need no alignment.
#include "kext/VorlUtils.h"

#include <array>
#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr unsigned char kGuard = 0xEE;

struct SwapCase {
    const char* name;
    std::vector<unsigned char> input;
    std::vector<unsigned char> expected; // the first input.size() bytes after the swap
};

const SwapCase kSwapCases[] = {
    {"empty", {}, {}},
    {"one quadlet", {0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}},
    {"two quadlets",
     {0x11, 0x22, 0x33, 0x44, 0xA0, 0xB0, 0xC0, 0xD0},
     {0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0}},
    {"text reads as its bytes after the swap", {'l', 'o', 'V', 'R'}, {'R', 'V', 'o', 'l'}},
    {"partial tail stays as it is",
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
     {0x04, 0x03, 0x02, 0x01, 0x05, 0x06}},
    {"shorter than a quadlet", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
};

// Copies `bytes` into a guarded area at an odd address, so an unaligned access or a write past
// the length shows up.
std::vector<unsigned char> Guarded(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> area(1 + bytes.size() + 8, kGuard);
    std::copy(bytes.begin(), bytes.end(), area.begin() + 1);
    return area;
}

void ExpectGuardIntact(const std::vector<unsigned char>& area, size_t length) {
    EXPECT_EQ(area[0], kGuard);
    for (size_t i = 1 + length; i < area.size(); ++i) {
        EXPECT_EQ(area[i], kGuard) << "byte " << i - 1 << " past the length was written";
    }
}

TEST(ByteOrder, SwapBufferReversesCompleteQuadletsInPlace) {
    for (const SwapCase& c : kSwapCases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> area = Guarded(c.input);
        SwapBuffer(area.data() + 1, static_cast<uint32_t>(c.input.size()));
        EXPECT_EQ(std::vector<unsigned char>(area.begin() + 1, area.begin() + 1 + c.input.size()),
                  c.expected);
        ExpectGuardIntact(area, c.input.size());
    }
}

TEST(ByteOrder, CopySwappedBufferLeavesSourceAndBytesPastLength) {
    for (const SwapCase& c : kSwapCases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> source = Guarded(c.input);
        const std::vector<unsigned char> sourceBefore = source;
        std::vector<unsigned char> dest = Guarded(std::vector<unsigned char>(c.input.size(), 0));
        CopySwappedBuffer(dest.data() + 1, source.data() + 1,
                          static_cast<uint32_t>(c.input.size()));
        EXPECT_EQ(std::vector<unsigned char>(dest.begin() + 1, dest.begin() + 1 + c.input.size()),
                  c.expected);
        ExpectGuardIntact(dest, c.input.size());
        EXPECT_EQ(source, sourceBefore);
    }
}

TEST(ByteOrder, SwappingTwiceRestoresAWholeBlock) {
    // A 512-byte block, the largest asynchronous read: read swap then write swap is identity.
    std::array<unsigned char, 512> block{};
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    std::array<unsigned char, 512> swapped{};
    CopySwappedBuffer(swapped.data(), block.data(), block.size());
    EXPECT_NE(swapped, block);
    SwapBuffer(swapped.data(), swapped.size());
    EXPECT_EQ(swapped, block);
}

TEST(ByteOrder, HostQuadletBecomesBigEndianOnTheWire) {
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "the driver runs on little-endian hosts";
    }
    const uint32_t host = 0x12345678;
    std::array<unsigned char, 4> wire{};
    CopySwappedBuffer(wire.data(), &host, 4);
    EXPECT_EQ(wire, (std::array<unsigned char, 4>{0x12, 0x34, 0x56, 0x78}));
}

} // namespace
