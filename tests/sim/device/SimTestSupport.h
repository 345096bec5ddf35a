// Helpers shared by the simulated device's tests: a well-formed baseline description and
// register access in host-order quadlets, decoded here independently of the device's codec.
#pragma once

#include "sim/device/SimDevice.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace olbin::sim::test {

inline constexpr uint64_t kBase = 0xFFFF'E000'0000ull;
inline constexpr uint64_t kNoOwner = 0xFFFF'0000'0000'0000ull;

// Byte offsets of GLOBAL_SECTION fields as the host software knows them.
inline constexpr uint32_t kOwner = 0x00;
inline constexpr uint32_t kNicknameField = 0x0C;
inline constexpr uint32_t kClockSettingField = 0x4C;
inline constexpr uint32_t kStreamEnableField = 0x50;
inline constexpr uint32_t kLockStatusField = 0x54;
inline constexpr uint32_t kInputStatusField = 0x58;
inline constexpr uint32_t kMeasuredRateField = 0x5C;
inline constexpr uint32_t kFirmwareVersionField = 0x60;
inline constexpr uint32_t kClockSyncCapsField = 0x64;
inline constexpr uint32_t kClockSourceNamesField = 0x68;
inline constexpr uint32_t kDeviceFlagsField = 0x168;
inline constexpr uint32_t kSortOrderField = 0x178;

// Notification bits the host acts on.
inline constexpr uint32_t kNotifyRx = 0x01;
inline constexpr uint32_t kNotifyTx = 0x02;
inline constexpr uint32_t kNotifyLock = 0x10;
inline constexpr uint32_t kNotifyClockSelected = 0x20;

// Our host's notification address as the driver writes it into owner_address.
inline constexpr uint64_t kOurAddress = 0xFFC0'FFFF'F000'0100ull;
inline constexpr uint64_t kOtherHostAddress = 0xFFC2'FFFF'F000'0200ull;

inline uint32_t clock_setting_of(uint32_t rate, uint32_t source) {
    return rate << 8 | source;
}

// One transmitter (4 channels, 1 MIDI port) and two receivers, 44.1/48/96 kHz, sources
// AES 1, ADAT, ARX 1 and internal, a 50 ms lock.
inline SimDeviceDescription baseline_description() {
    SimDeviceDescription d;
    d.guid = make_guid(0x0A0B0C, 1, 0x1234);
    d.nickname = "Studio";
    d.transmitters = {{{4, 4, 4}, 1, {"In 1", "In 2", "In 3", "In 4"}}};
    d.receivers = {{{2, 2, 2}, 0, {"Out L", "Out R"}},
                   {{6, 6, 6}, 1, {"A", "B", "C", "D", "E", "F"}}};
    d.rate_mask = 1u << 1 | 1u << 2 | 1u << 4;
    d.source_mask = 1u << 0 | 1u << 5 | 1u << 8 | 1u << 12;
    d.lock_delay = std::chrono::milliseconds(50);
    return d;
}

inline std::vector<uint32_t> decode_be(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> quadlets;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        quadlets.push_back(uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 |
                           uint32_t(bytes[i + 2]) << 8 | uint32_t(bytes[i + 3]));
    }
    return quadlets;
}

inline std::vector<uint8_t> encode_be(const std::vector<uint32_t>& quadlets) {
    std::vector<uint8_t> bytes;
    for (uint32_t q : quadlets) {
        bytes.insert(bytes.end(),
                     {uint8_t(q >> 24), uint8_t(q >> 16), uint8_t(q >> 8), uint8_t(q)});
    }
    return bytes;
}

// Reads `count` quadlets at byte `offset` of the space in blocks of at most 512 bytes, as the
// driver does; every block must complete in full.
inline std::vector<uint32_t> read_quadlets(SimDevice& device, uint32_t offset, uint32_t count) {
    std::vector<uint32_t> out;
    while (count > 0) {
        const uint32_t block = std::min<uint32_t>(count, 128);
        const SimReadResult result = device.read(kBase + offset, block * 4);
        EXPECT_EQ(result.response, SimResponse::complete) << "read at offset " << offset;
        EXPECT_EQ(result.data.size(), block * 4);
        const std::vector<uint32_t> quadlets = decode_be(result.data);
        out.insert(out.end(), quadlets.begin(), quadlets.end());
        offset += block * 4;
        count -= block;
    }
    return out;
}

inline uint32_t read_quadlet(SimDevice& device, uint32_t offset) {
    const std::vector<uint32_t> q = read_quadlets(device, offset, 1);
    return q.empty() ? 0 : q[0];
}

inline SimResponse write_quadlets(SimDevice& device, uint32_t offset,
                                  const std::vector<uint32_t>& quadlets) {
    return device.write(kBase + offset, encode_be(quadlets));
}

// Host view of a text register: the bytes of the host-order quadlets, as the host software
// reads them after its quadlet swap (little-endian host), up to the first NUL.
inline std::string host_text(const std::vector<uint32_t>& quadlets) {
    static_assert(std::endian::native == std::endian::little,
                  "the host software runs little-endian");
    std::string bytes(quadlets.size() * 4, '\0');
    std::memcpy(bytes.data(), quadlets.data(), bytes.size());
    return bytes.substr(0, bytes.find('\0'));
}

inline uint32_t global_offset_bytes(SimDevice& device) {
    return read_quadlet(device, 0) * 4;
}

} // namespace olbin::sim::test
