// The register map of a VORL device, as the driver reads it and the device lays it out: where
// the space starts, the section table, the byte offsets of the global section's fields, the
// stream section frame, the entry quadlets and the names areas.
//
// The space is made of big-endian quadlets. Section offsets and sizes count quadlets; field
// offsets inside a section count bytes. Header only, no state.
#pragma once

#include "shared/vorl_constants.h"

#include <cstdint>

namespace vorl_regs {

// 48-bit base of the register space: address high 0xFFFF, address low 0xE0000000.
inline constexpr uint16_t kDeviceSpaceHi = 0xFFFF;
inline constexpr uint32_t kDeviceSpaceLo = 0xE0000000;

// SECTION_TABLE: ten quadlets at offset 0.
inline constexpr uint32_t kSectionTableQuadlets = 10;
enum SectionTableIndex : uint32_t {
    kGlobalOffset = 0,
    kGlobalSize = 1,
    kTxOffset = 2,
    kTxSize = 3,
    kRxOffset = 4,
    kRxSize = 5,
};

// Byte offsets inside GLOBAL_SECTION.
inline constexpr uint32_t kOwnerAddressOffset = 0x00; // 8 bytes, most significant quadlet first
inline constexpr uint32_t kSpare08Offset = 0x08;
inline constexpr uint32_t kNicknameOffset = 0x0C; // kNicknameBytes of text
inline constexpr uint32_t kClockSettingOffset = 0x4C;
inline constexpr uint32_t kStreamEnableOffset = 0x50;
inline constexpr uint32_t kLockStatusOffset = 0x54;
inline constexpr uint32_t kInputStatusOffset = 0x58;
inline constexpr uint32_t kMeasuredRateOffset = 0x5C;
inline constexpr uint32_t kFirmwareVersionOffset = 0x60;
inline constexpr uint32_t kClockSyncCapsOffset = 0x64;
inline constexpr uint32_t kClockSourceNamesOffset = 0x68; // kClockSourceNamesBytes of text
inline constexpr uint32_t kDeviceFlagsOffset = 0x168;
inline constexpr uint32_t kBusSpeedOffset = 0x16C;
inline constexpr uint32_t kInputLatencyOffset = 0x170;
inline constexpr uint32_t kOutputLatencyOffset = 0x174;
inline constexpr uint32_t kSortOrderOffset = 0x178;

inline constexpr uint32_t kClockSourceNamesBytes = 256;
static_assert(kNicknameOffset + pelm::vorl::kNicknameBytes == kClockSettingOffset);
static_assert(kClockSourceNamesOffset + kClockSourceNamesBytes == kDeviceFlagsOffset);

// A global section of 25 quadlets or less (at most 100 bytes) is old firmware's: it ends after
// firmware_version, without clock_sync_caps and clock_source_names. The full set of fields takes
// kGlobalImageBytes.
inline constexpr uint32_t kOldGlobalMaxBytes = 100;
inline constexpr uint32_t kGlobalImageBytes = 380;
static_assert(kOldGlobalMaxBytes == kClockSyncCapsOffset);
static_assert(kGlobalImageBytes == kSortOrderOffset + 4);

// clock_setting: CLOCK (the rate index) in bits 8-15, SYNC (the clock source) in bits 0-7.
inline constexpr uint32_t kClockSettingRateShift = 8;
inline constexpr uint32_t kClockSettingFieldMask = 0xFF;
// clock_sync_caps: a CLOCK bit per rate index in bits 0-6, a SYNC bit per source n in bit 16 + n.
inline constexpr uint32_t kClockCapsRateMask = 0x7F;
inline constexpr uint32_t kClockCapsSourceShift = 16;

// Owner address value that means "no host owns the device".
inline constexpr uint64_t kNoOwner = 0xFFFF000000000000ull;

// channel_number of a stream entry that no host has set up (or whose channel was released).
inline constexpr uint32_t kNoChannel = 0xFFFFFFFF;

// TX_SECTION / RX_SECTION frame: byte offsets from the section start.
inline constexpr uint32_t kIsocChannelsOffset = 0;
inline constexpr uint32_t kEntrySizeOffset = 4;
inline constexpr uint32_t kFirstEntryOffset = 8;

// Entry quadlets. Transmitter: channel, audio, midi, speed. Receiver: channel, first sequence,
// audio, midi.
inline constexpr uint32_t kTxChannelNumber = 0;
inline constexpr uint32_t kTxAudio = 1;
inline constexpr uint32_t kTxMidi = 2;
inline constexpr uint32_t kTxSpeed = 3;
inline constexpr uint32_t kRxChannelNumber = 0;
inline constexpr uint32_t kRxFirstSequence = 1;
inline constexpr uint32_t kRxAudio = 2;
inline constexpr uint32_t kRxMidi = 3;

// Names area: 256 bytes from quadlet 4, or 1024 bytes from quadlet 70 once an entry is large
// enough to hold the long list.
inline constexpr uint32_t kShortNamesQuadlet = 4;
inline constexpr uint32_t kShortNamesBytes = 256;
inline constexpr uint32_t kLongNamesQuadlet = 70;
inline constexpr uint32_t kLongNamesBytes = 1024;
inline constexpr uint32_t kLongNamesMinEntrySize = kLongNamesQuadlet + kLongNamesBytes / 4;
static_assert(kLongNamesMinEntrySize == 326);

} // namespace vorl_regs
