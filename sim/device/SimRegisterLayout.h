// Fixed geometry of the VORL register space as the simulated firmware lays it out: the register
// map the device shares with the driver (shared/vorl_register_map.h), and what only the
// firmware knows: the size of the space, the largest block, the bit fields of the clock and lock
// quadlets, the stream frame in quadlets and the value of a stream no host has set up.
//
// All offsets are from the start of the space. Section offsets and sizes are in quadlets, field
// offsets inside a section in bytes, as the host software counts them. Header only.
#pragma once

#include "shared/vorl_register_map.h"

#include <cstdint>

namespace olbin::sim::layout {

using namespace vorl_regs;

// 48-bit address of the space.
inline constexpr uint64_t kDeviceSpaceBase = uint64_t{kDeviceSpaceHi} << 32 | kDeviceSpaceLo;
static_assert(kDeviceSpaceBase == 0xFFFF'E000'0000ull);

// The stream sections must end before the flash-loader block, which starts at byte 0x100000.
inline constexpr uint32_t kRegisterSpaceQuadlets = 0x100000 / 4;

// Largest block one read or write request may carry, in bytes.
inline constexpr uint32_t kMaxBlockBytes = 512;

inline constexpr uint32_t kOwnerAddressBytes = 8;

// A global section of this many quadlets ends after firmware_version (old firmware, no
// clock_sync_caps and no clock_source_names).
inline constexpr uint32_t kGlobalOldQuadlets = kOldGlobalMaxBytes / 4;
static_assert(kGlobalOldQuadlets == 25);

// lock_status bit 0.
inline constexpr uint32_t kLocked = 0x1;

// TX_SECTION / RX_SECTION frame in quadlets: isoc_channels, entry_size, then the entries.
inline constexpr uint32_t kFrameIsocChannels = kIsocChannelsOffset / 4;
inline constexpr uint32_t kFrameEntrySize = kEntrySizeOffset / 4;
inline constexpr uint32_t kFrameQuadlets = kFirstEntryOffset / 4;

// An entry holds its four quadlets before the short names area, which ends at quadlet 68.
inline constexpr uint32_t kEntryHeaderQuadlets = kShortNamesQuadlet;
inline constexpr uint32_t kShortNamesEndQuadlet = kShortNamesQuadlet + kShortNamesBytes / 4;
static_assert(kShortNamesEndQuadlet == 68);

// Separator after every name in a names text.
inline constexpr char kNameSeparator = '\\';

} // namespace olbin::sim::layout
