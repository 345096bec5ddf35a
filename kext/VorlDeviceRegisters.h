// The driver's view of a VORL device's private register space: the global section image the
// driver keeps per slot, the firmware thresholds, the stream limits it accepts and the GUID
// fields. Where the sections and fields live is the register map it shares with the device
// (shared/vorl_register_map.h).
//
// The space is made of big-endian quadlets. Every image kept here is in host order: the register
// operations of OlbinFirewireAudio swap each quadlet as it moves, text included, so a text field
// reads as its bytes after the swap.
#pragma once

#include "shared/vorl_constants.h"
#include "shared/vorl_register_map.h"

#include <cstddef>
#include <cstdint>

namespace vorl_regs {

// Firmware version thresholds (packed version words).
inline constexpr uint32_t kFirmwareMidiPacing8Above = 0x010009FF;
inline constexpr uint32_t kFirmwareFixedValuesBelow = 0x01000B00;

// Image of the first 380 bytes of GLOBAL_SECTION, host order per quadlet.
struct GLOBAL_SECTION {
    uint32_t owner_address[2]; // most significant quadlet first (node id, address high | low)
    uint32_t spare_08;
    char nickname[pelm::vorl::kNicknameBytes];
    uint32_t clock_setting; // CLOCK in bits 8-15, SYNC in bits 0-7
    uint32_t stream_enable;
    uint32_t lock_status; // bit 0 = locked
    uint32_t input_status;
    uint32_t measured_rate; // Hz
    uint32_t firmware_version;
    uint32_t clock_sync_caps; // bits 0-6 CLOCK; bit 16 + n = SYNC n
    char clock_source_names[kClockSourceNamesBytes];
    uint32_t device_flags;
    uint32_t bus_speed;
    uint32_t input_latency;  // frames
    uint32_t output_latency; // frames
    uint32_t sort_order;
};
static_assert(sizeof(GLOBAL_SECTION) == kGlobalImageBytes);
static_assert(offsetof(GLOBAL_SECTION, owner_address) == kOwnerAddressOffset);
static_assert(offsetof(GLOBAL_SECTION, spare_08) == kSpare08Offset);
static_assert(offsetof(GLOBAL_SECTION, nickname) == kNicknameOffset);
static_assert(offsetof(GLOBAL_SECTION, clock_setting) == kClockSettingOffset);
static_assert(offsetof(GLOBAL_SECTION, stream_enable) == kStreamEnableOffset);
static_assert(offsetof(GLOBAL_SECTION, lock_status) == kLockStatusOffset);
static_assert(offsetof(GLOBAL_SECTION, input_status) == kInputStatusOffset);
static_assert(offsetof(GLOBAL_SECTION, measured_rate) == kMeasuredRateOffset);
static_assert(offsetof(GLOBAL_SECTION, firmware_version) == kFirmwareVersionOffset);
static_assert(offsetof(GLOBAL_SECTION, clock_sync_caps) == kClockSyncCapsOffset);
static_assert(offsetof(GLOBAL_SECTION, clock_source_names) == kClockSourceNamesOffset);
static_assert(offsetof(GLOBAL_SECTION, device_flags) == kDeviceFlagsOffset);
static_assert(offsetof(GLOBAL_SECTION, bus_speed) == kBusSpeedOffset);
static_assert(offsetof(GLOBAL_SECTION, input_latency) == kInputLatencyOffset);
static_assert(offsetof(GLOBAL_SECTION, output_latency) == kOutputLatencyOffset);
static_assert(offsetof(GLOBAL_SECTION, sort_order) == kSortOrderOffset);

inline constexpr uint32_t kMaxTransmitters = 2;
inline constexpr uint32_t kMaxReceivers = 4;
inline constexpr uint32_t kMaxChannelsPerEntry = 64;
inline constexpr uint32_t kChannelNameBytes = 32; // 31 characters and the terminating NUL

// Device flags.
inline constexpr uint32_t kDeviceFlagDualWire = 1u << 0;
inline constexpr uint32_t kDeviceFlagEap = 1u << 2;

// GUID fields: product id in bits 22-31; bits 32-39 must be 0 on a supported device; the vendor id
// is the top 24 bits.
inline constexpr uint32_t productIdOf(uint64_t guid) {
    return uint32_t(guid >> 22) & 0x3FF;
}
inline constexpr uint32_t vendorIdOf(uint64_t guid) {
    return uint32_t(guid >> 40);
}
inline constexpr bool hasReservedGuidBits(uint64_t guid) {
    return ((guid >> 32) & 0xFF) != 0;
}

} // namespace vorl_regs
