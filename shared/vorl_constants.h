// Constants of the VORL device family that the driver and its clients agree on.
//
// Header only, no state: included by the kernel driver and by user-space clients alike.
#pragma once

#include <cstdint>

namespace pelm::vorl {

// Device slots of the driver. Every per-device array of the control interface has this many
// entries, indexed by slot or by list position as each record says.
inline constexpr uint32_t kDeviceSlots = 5;

// 24-bit IEEE vendor id of the supported device family: the top 24 bits of a device's GUID and
// the vendor id in its firmware files. The value is a setting of this build, not a registered id.
inline constexpr uint32_t kDeviceVendorId = 0x0A0B0C;

// Fixed text arrays. Every text travels NUL-terminated inside its array, so a nickname keeps at
// most kNicknameChars characters.
inline constexpr uint32_t kNicknameBytes = 64;
inline constexpr uint32_t kNicknameChars = kNicknameBytes - 1;
inline constexpr uint32_t kSyncNameBytes = 256;

// Entries of the driver's nickname table and disabled-devices table.
inline constexpr uint32_t kNicknameTableEntries = 32;
inline constexpr uint32_t kDisabledDevicesEntries = 32;

// All ones in a GUID field: no clock master chosen, or an unused device-list entry.
inline constexpr uint64_t kNoGuid64 = ~uint64_t{0};

// DEVICE_INFO.idx of an unused entry of BUS_CONFIG.devices.
inline constexpr uint32_t kNoDeviceIdx = ~uint32_t{0};

} // namespace pelm::vorl
