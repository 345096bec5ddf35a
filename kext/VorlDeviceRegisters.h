// The driver's view of a VORL device's private register space: where the sections live, the
// layout of the global section image the driver keeps per slot, and the stream entry quadlets.
//
// The space is made of big-endian quadlets. Every image kept here is in host order: the register
// operations of OlbinFirewireAudio swap each quadlet as it moves, text included, so a text field
// reads as its bytes after the swap.
#pragma once

#include "shared/vorl_constants.h"

#include <cstddef>
#include <cstdint>

namespace vorl_regs {

// 48-bit base of the register space: address high 0xFFFF, address low 0xE0000000.
inline constexpr uint16_t kDeviceSpaceHi = 0xFFFF;
inline constexpr uint32_t kDeviceSpaceLo = 0xE0000000;

// SECTION_TABLE: the driver reads ten quadlets at offset 0. Offsets and sizes count quadlets.
inline constexpr uint32_t kSectionTableQuadlets = 10;
enum SectionTableIndex : uint32_t {
    kGlobalOffset = 0,
    kGlobalSize = 1,
    kTxOffset = 2,
    kTxSize = 3,
    kRxOffset = 4,
    kRxSize = 5,
};

// A global section of 25 quadlets or less (at most 100 bytes) lacks clock_sync_caps and
// clock_source_names; the driver fills those from its own bus-wide state.
inline constexpr uint32_t kOldGlobalMaxBytes = 100;
inline constexpr uint32_t kGlobalImageBytes = 380;

// Byte offsets inside GLOBAL_SECTION.
inline constexpr uint32_t kOwnerAddressOffset = 0x00;
inline constexpr uint32_t kNicknameOffset = 0x0C;
inline constexpr uint32_t kClockSettingOffset = 0x4C;
inline constexpr uint32_t kStreamEnableOffset = 0x50;
inline constexpr uint32_t kLockStatusOffset = 0x54;
inline constexpr uint32_t kInputStatusOffset = 0x58;
inline constexpr uint32_t kMeasuredRateOffset = 0x5C;

// Owner address value that means "no host owns the device".
inline constexpr uint64_t kNoOwner = 0xFFFF000000000000ull;

// Firmware version thresholds (packed version words).
inline constexpr uint32_t kFirmwareMidiPacing8Above = 0x010009FF;
inline constexpr uint32_t kFirmwareFixedValuesBelow = 0x01000B00;

inline constexpr uint32_t kClockSourceNamesBytes = 256;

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
static_assert(offsetof(GLOBAL_SECTION, nickname) == kNicknameOffset);
static_assert(offsetof(GLOBAL_SECTION, clock_setting) == kClockSettingOffset);
static_assert(offsetof(GLOBAL_SECTION, stream_enable) == kStreamEnableOffset);
static_assert(offsetof(GLOBAL_SECTION, lock_status) == kLockStatusOffset);
static_assert(offsetof(GLOBAL_SECTION, input_status) == kInputStatusOffset);
static_assert(offsetof(GLOBAL_SECTION, measured_rate) == kMeasuredRateOffset);
static_assert(offsetof(GLOBAL_SECTION, firmware_version) == 0x60);
static_assert(offsetof(GLOBAL_SECTION, clock_sync_caps) == 0x64);
static_assert(offsetof(GLOBAL_SECTION, clock_source_names) == 0x68);
static_assert(offsetof(GLOBAL_SECTION, device_flags) == 0x168);
static_assert(offsetof(GLOBAL_SECTION, bus_speed) == 0x16C);
static_assert(offsetof(GLOBAL_SECTION, input_latency) == 0x170);
static_assert(offsetof(GLOBAL_SECTION, output_latency) == 0x174);
static_assert(offsetof(GLOBAL_SECTION, sort_order) == 0x178);

// TX_SECTION / RX_SECTION frame: byte offsets from the section start.
inline constexpr uint32_t kIsocChannelsOffset = 0;
inline constexpr uint32_t kEntrySizeOffset = 4;
inline constexpr uint32_t kFirstEntryOffset = 8;

// Entry quadlets. Transmitter: channel, audio, midi, speed. Receiver: channel, first sequence,
// audio, midi.
enum TxEntryQuadlet : uint32_t {
    kTxChannelNumber = 0,
    kTxAudio = 1,
    kTxMidi = 2,
    kTxSpeed = 3,
};
enum RxEntryQuadlet : uint32_t {
    kRxChannelNumber = 0,
    kRxFirstSequence = 1,
    kRxAudio = 2,
    kRxMidi = 3,
};

// Names area: 256 bytes from quadlet 4, or 1024 bytes from quadlet 70 once an entry is large
// enough to hold the long list.
inline constexpr uint32_t kShortNamesQuadlet = 4;
inline constexpr uint32_t kShortNamesBytes = 256;
inline constexpr uint32_t kLongNamesQuadlet = 70;
inline constexpr uint32_t kLongNamesBytes = 1024;
inline constexpr uint32_t kLongNamesMinEntrySize = 326;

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
