// Fixed geometry of the VORL register space as the simulated firmware lays it out: where the
// space starts, the section table, the byte offsets of the global section's fields, the stream
// section frame and the entry quadlets.
//
// All offsets are from the start of the space. Section offsets and sizes are in quadlets, field
// offsets inside a section in bytes, as the host software counts them. Header only.
#pragma once

#include <cstdint>

namespace olbin::sim::layout {

// 48-bit address of the space: address high 0xFFFF, address low 0xE0000000.
inline constexpr uint64_t kDeviceSpaceBase = 0xFFFF'E000'0000ull;

// The stream sections must end before the flash-loader block, which starts at byte 0x100000.
inline constexpr uint32_t kRegisterSpaceQuadlets = 0x100000 / 4;

// Largest block one read or write request may carry, in bytes.
inline constexpr uint32_t kMaxBlockBytes = 512;

// SECTION_TABLE: ten quadlets at offset 0.
inline constexpr uint32_t kSectionTableQuadlets = 10;
inline constexpr uint32_t kTableGlobalOffset = 0;
inline constexpr uint32_t kTableGlobalSize = 1;
inline constexpr uint32_t kTableTxOffset = 2;
inline constexpr uint32_t kTableTxSize = 3;
inline constexpr uint32_t kTableRxOffset = 4;
inline constexpr uint32_t kTableRxSize = 5;

// GLOBAL_SECTION field byte offsets.
inline constexpr uint32_t kOwnerAddress = 0x00; // 8 bytes, most significant quadlet first
inline constexpr uint32_t kSpare08 = 0x08;
inline constexpr uint32_t kNickname = 0x0C; // 64 bytes of text
inline constexpr uint32_t kClockSetting = 0x4C;
inline constexpr uint32_t kStreamEnable = 0x50;
inline constexpr uint32_t kLockStatus = 0x54;
inline constexpr uint32_t kInputStatus = 0x58;
inline constexpr uint32_t kMeasuredRate = 0x5C;
inline constexpr uint32_t kFirmwareVersion = 0x60;
inline constexpr uint32_t kClockSyncCaps = 0x64;
inline constexpr uint32_t kClockSourceNames = 0x68; // 256 bytes of text
inline constexpr uint32_t kDeviceFlags = 0x168;
inline constexpr uint32_t kBusSpeed = 0x16C;
inline constexpr uint32_t kInputLatency = 0x170;
inline constexpr uint32_t kOutputLatency = 0x174;
inline constexpr uint32_t kSortOrder = 0x178;

inline constexpr uint32_t kOwnerAddressBytes = 8;
inline constexpr uint32_t kNicknameBytes = 64;
inline constexpr uint32_t kClockSourceNamesBytes = 256;

// A global section of this many quadlets ends after firmware_version (old firmware, no
// clock_sync_caps and no clock_source_names); the full set of fields needs kGlobalFullQuadlets.
inline constexpr uint32_t kGlobalOldQuadlets = kClockSyncCaps / 4;
inline constexpr uint32_t kGlobalFullQuadlets = (kSortOrder + 4) / 4;
static_assert(kGlobalOldQuadlets == 25);
static_assert(kGlobalFullQuadlets == 95);
static_assert(kClockSourceNames + kClockSourceNamesBytes == kDeviceFlags);
static_assert(kNickname + kNicknameBytes == kClockSetting);

// owner_address value meaning that no host owns the device.
inline constexpr uint64_t kNoOwner = 0xFFFF'0000'0000'0000ull;

// clock_setting: CLOCK in bits 8-15, SYNC in bits 0-7.
inline constexpr uint32_t kClockRateShift = 8;
inline constexpr uint32_t kClockFieldMask = 0xFF;
// clock_sync_caps: CLOCK bits 0-6, SYNC bit 16 + n.
inline constexpr uint32_t kCapsSourceShift = 16;
// lock_status bit 0.
inline constexpr uint32_t kLocked = 0x1;

// TX_SECTION / RX_SECTION frame: isoc_channels, entry_size, then the entries.
inline constexpr uint32_t kFrameIsocChannels = 0;
inline constexpr uint32_t kFrameEntrySize = 1;
inline constexpr uint32_t kFrameQuadlets = 2;

// Transmitter entry quadlets.
inline constexpr uint32_t kTxChannelNumber = 0;
inline constexpr uint32_t kTxAudio = 1;
inline constexpr uint32_t kTxMidi = 2;
inline constexpr uint32_t kTxSpeed = 3;
// Receiver entry quadlets.
inline constexpr uint32_t kRxChannelNumber = 0;
inline constexpr uint32_t kRxFirstSequence = 1;
inline constexpr uint32_t kRxAudio = 2;
inline constexpr uint32_t kRxMidi = 3;

// channel_number of a stream that no host has set up.
inline constexpr uint32_t kNoChannel = 0xFFFFFFFF;

// Names areas of an entry: 256 bytes from quadlet 4 up to quadlet 68; 1024 bytes from quadlet 70
// in an entry of at least 326 quadlets.
inline constexpr uint32_t kEntryHeaderQuadlets = 4;
inline constexpr uint32_t kShortNamesQuadlet = 4;
inline constexpr uint32_t kShortNamesEndQuadlet = 68;
inline constexpr uint32_t kLongNamesQuadlet = 70;
inline constexpr uint32_t kLongNamesBytes = 1024;
inline constexpr uint32_t kLongNamesMinEntrySize = kLongNamesQuadlet + kLongNamesBytes / 4;
static_assert(kLongNamesMinEntrySize == 326);

// Separator after every name in a names text.
inline constexpr char kNameSeparator = '\\';

} // namespace olbin::sim::layout
