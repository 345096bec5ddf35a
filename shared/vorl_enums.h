// Enumerations of the control interface: bus notifications, device notification bits, device
// states, operation modes, sample-rate indexes, clock sources and device flags.
//
// Records carry these as plain uint32 fields, because a value read from the other side may lie
// outside the enumeration; the enumerations name the values both sides know. Header only.
#pragma once

#include <cstdint>

namespace pelm::vorl {

// Bare notifications the driver sends to its clients. A notification carries no data: the client
// re-reads what it needs. The value indexes BUS_NOTIFICATION_CALLBACKS.callback.
enum BUS_NOTIFICATION : uint32_t {
    BUS_NOTIFICATION_ARRIVAL = 0,
    BUS_NOTIFICATION_REMOVAL = 1,
    BUS_NOTIFICATION_BUS_RESET = 2,
    BUS_NOTIFICATION_CONFIG = 3,
    BUS_NOTIFICATION_INTERFACE_READY = 4,
    BUS_NOTIFICATION_DEVICE = 5,
};
inline constexpr uint32_t kBusNotificationCount = 6;

// Bits of the quadlet a device writes to its owner's notification address; the driver hands them
// on to clients through NOTIFICATION_QUADLETS.
enum DEVICE_NOTIFICATION : uint32_t {
    DEVICE_NOTIFICATION_RX = 0x01,
    DEVICE_NOTIFICATION_TX = 0x02,
    DEVICE_NOTIFICATION_LOCK = 0x10,
    DEVICE_NOTIFICATION_CLOCK_SELECTED = 0x20,
    DEVICE_NOTIFICATION_CLOCK_STATUS = 0x40,
    DEVICE_NOTIFICATION_CLOCK_MASK = 0x70,
    DEVICE_NOTIFICATION_USER_MASK = 0xFFFF0000,
};

// DEVICE_INFO.state. Values 2 and 8 are never set by the driver but clients still show them; 4 is
// not assigned.
enum DEVICE_STATE : uint32_t {
    DEVICE_STATE_NORMAL = 1,
    DEVICE_STATE_NO_BUS_RESOURCES = 2,
    DEVICE_STATE_OWNED_ELSEWHERE = 3,
    DEVICE_STATE_DISABLED = 5,
    DEVICE_STATE_ERROR = 6,
    DEVICE_STATE_REMOVED = 7,
    DEVICE_STATE_LOCKED_ELSEWHERE = 8,
};

// Operation mode: sets the packets per isochronous group and the engine's sample offsets.
enum OP_MODE : uint32_t {
    OP_MODE_LOWEST_LATENCY = 0,
    OP_MODE_NORMAL = 1,
    OP_MODE_SAFE_1 = 2,
    OP_MODE_SAFE_2 = 3,
};
inline constexpr uint32_t kOpModeCount = 4;
inline constexpr uint32_t kDefaultOpMode = OP_MODE_NORMAL;

// Sample-rate index, equal to the IEC 61883-6 sample frequency code. Bit n of a clock_caps mask
// stands for index n; the driver never sets a bit above CLOCK_192000.
enum CLOCK : uint32_t {
    CLOCK_32000 = 0,
    CLOCK_44100 = 1,
    CLOCK_48000 = 2,
    CLOCK_88200 = 3,
    CLOCK_96000 = 4,
    CLOCK_176400 = 5,
    CLOCK_192000 = 6,
};
inline constexpr uint32_t kClockRateCount = 7;
inline constexpr uint32_t kDefaultClock = CLOCK_48000;

// Sample rate in Hz of each CLOCK index.
inline constexpr uint32_t kClockRatesHz[kClockRateCount] = {32000, 44100,  48000, 88200,
                                                            96000, 176400, 192000};

// Clock-source index. Bit n of a sync_caps mask stands for index n.
enum SYNC : uint32_t {
    SYNC_AES_1 = 0,
    SYNC_AES_2 = 1,
    SYNC_AES_3 = 2,
    SYNC_AES_4 = 3,
    SYNC_AES_ANY = 4,
    SYNC_ADAT = 5,
    SYNC_TDIF = 6,
    SYNC_WORD_CLOCK = 7,
    SYNC_ARX_1 = 8,
    SYNC_ARX_2 = 9,
    SYNC_ARX_3 = 10,
    SYNC_ARX_4 = 11,
    SYNC_INTERNAL = 12,
};
inline constexpr uint32_t kSyncCount = 13;
inline constexpr uint32_t kDefaultSync = SYNC_INTERNAL;

// The driver's clock-source names until the clock master supplies its own, indexed by SYNC.
inline constexpr const char* kDefaultSyncNames[kSyncCount] = {
    "AES 1",      "AES 2", "AES 3", "AES 4", "AES Any", "ADAT",     "TDIF",
    "Word Clock", "ARX 1", "ARX 2", "ARX 3", "ARX 4",   "Internal",
};

// Bits of GLOBAL_SECTION.device_flags, copied into DEVICE_INFO.device_flags.
enum DEVICE_FLAG : uint32_t {
    // Above 96000 Hz the streams carry two frames per data block at half the rate.
    DEVICE_FLAG_DUAL_WIRE = 0x1,
    // The device has the EAP register sections.
    DEVICE_FLAG_EAP = 0x4,
};

} // namespace pelm::vorl
