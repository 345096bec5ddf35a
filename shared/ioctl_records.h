// The records that cross the control interface between the driver's user client and its clients.
//
// Every record is a wire format: fixed size, fixed offsets, no padding beyond the fields named
// reserved or pad, multi-byte fields in host byte order, texts NUL-terminated inside their fixed
// arrays. Both sides compile these definitions; the static_asserts pin every size and offset so a
// change on one side cannot silently shift the other. Header only.
#pragma once

#include "shared/device_info.h"
#include "shared/vorl_constants.h"
#include "shared/vorl_enums.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace pelm::vorl::ioctl {

// Selector 1: the driver's vendor text; byte 127 is always 0.
struct VENDOR_VERSION_STR {
    char text[128];
};

// Selector 3: the bus configuration. Every byte not named is 0.
struct BUS_CONFIG {
    // GUID of the device in the clock master's slot; 0 when that slot is empty.
    uint64_t master_guid64;
    uint32_t reserved0;
    // Current SYNC and CLOCK, and the supported ones (bit n = index n).
    uint32_t sync;
    uint32_t clock;
    uint32_t clock_caps;
    uint32_t sync_caps;
    uint32_t reserved1;
    // Clock-source names indexed by SYNC.
    char sync_names[kSyncCount][kSyncNameBytes];
    // Present, not suspended devices in slot order; unused entries have guid64 and idx all ones
    // and every other byte 0.
    DEVICE_INFO devices[kDeviceSlots];
    uint32_t device_count;
    // Audio channel totals of the listed devices: transmitters feed the host's inputs, receivers
    // take its outputs.
    uint32_t input_channels;
    uint32_t output_channels;
    uint32_t pad;
};

// Selector 15: clock state of one device, read from the device at call time.
struct DEVICE_CLOCK {
    // Hz.
    uint32_t measured_rate;
    // Bit 0 = locked.
    uint32_t lock_status;
    uint32_t input_status;
    // The slot asked for.
    uint32_t idx;
    // By transmitter number: 1 while the host's receive stream from it passes its checks.
    uint32_t stream_valid[2];
};

// Selector 16, in and out: names the device in slot idx and answers the device list.
struct DEVICE_NICKNAME {
    // In: slot to name (above 4: nothing is named). Out: 0.
    uint32_t idx;
    // Out: valid entries in devices (unused entries all zero).
    uint32_t device_count;
    DEVICE_INFO devices[kDeviceSlots];
    // In: the new name, at most kNicknameChars kept. Out: 0.
    char nickname[kNicknameBytes];
};

// Selector 18: disables (state DEVICE_STATE_DISABLED) or enables (any other state) a device.
struct DEVICE_SET_STATE {
    uint32_t state;
    // Slot 0..4.
    uint32_t idx;
};

// Selector 21: MIDI port counts of the listed devices. Every byte not named is 0.
struct DEVICE_MIDI_INFO {
    uint32_t reserved;
    uint32_t device_count;
    DEVICE_INFO devices[kDeviceSlots];
    // By list position: MIDI ports of the device's receivers (the host sends to them).
    uint32_t midi_out[kDeviceSlots];
    // By list position: MIDI ports of the device's transmitters (the host receives from them).
    uint32_t midi_in[kDeviceSlots];
};

// Selector 11: the driver's streaming error counters; selector 12 sets them to 0.
struct BUS_ERROR {
    uint32_t reserved[4];
    // Received packets whose data block counter did not continue the stream.
    uint32_t rx_errors;
    uint32_t reserved1;
    // Transmit timing slips.
    uint32_t tx_errors;
    // Isochronous group callbacks that arrived out of sequence.
    uint32_t sequence_errors;
};

struct NICKNAME_TABLE_ENTRY {
    // 0 = free entry.
    uint64_t guid64;
    // Byte 63 is 0 in every entry the driver writes.
    char nickname[kNicknameBytes];
};

// Selector 9 and part of DRIVER_RESTORE_SETTINGS: the names the user gave, by GUID.
struct NICKNAME_TABLE {
    NICKNAME_TABLE_ENTRY entries[kNicknameTableEntries];
};

// Selector 10 and part of DRIVER_RESTORE_SETTINGS: GUIDs the user disabled, 0 = free entry.
struct DISABLED_DEVICES_TABLE {
    uint64_t guid64[kDisabledDevicesEntries];
};

// Selectors 24 and 25: the driver's settings, which it keeps only in memory.
struct DRIVER_RESTORE_SETTINGS {
    // kIoctlAPIVersion; selector 25 refuses any other value.
    uint32_t version;
    uint32_t op_mode;
    // Saved: the master in effect. Restored: the requested master. kNoGuid64 = none chosen.
    uint64_t master_guid64;
    uint32_t sync;
    uint32_t clock;
    NICKNAME_TABLE nicknames;
    // Saved by selector 24, never applied by selector 25.
    DISABLED_DEVICES_TABLE disabled;
};

// pointer_bits value of a client with 64-bit pointers.
inline constexpr uint64_t kPointerBits64 = 64;

// Selector 2: the client's callbacks, one per BUS_NOTIFICATION value (0 = not wanted). 64 zero
// bytes withdraw every callback of the connection.
struct BUS_NOTIFICATION_CALLBACKS {
    uint64_t callback[kBusNotificationCount];
    // Handed back with every callback of this set.
    uint64_t refcon;
    uint64_t pointer_bits;
};

// Selector 22: the client's MIDI-received callback; callback 0 switches it off.
struct MIDI_DATA_RECEIVED_EVENT {
    uint64_t callback;
    uint64_t refcon;
    uint64_t pointer_bits;
};

// Selector 14: frames added to the latencies the audio engine reports; they replace the previous
// pair, they do not accumulate.
struct REPORTED_LATENCY {
    uint32_t input_frames;
    uint32_t output_frames;
};

// Selector 17: by slot, the OR of the DEVICE_NOTIFICATION bits the device wrote since this
// connection last read them. Reading clears them.
struct NOTIFICATION_QUADLETS {
    uint32_t quadlets[kDeviceSlots];
};

// Selectors 19 and 20: the header of a register transfer. size bytes of data follow it as
// quadlets in host order (write: the data to send; read: the data read, after the echoed header).
struct ASYNC_TRANSFER {
    // Upper 16 bits of the 48-bit device address (0xFFFF for the device's register space).
    uint16_t address_hi;
    uint16_t unused;
    uint32_t address_lo;
    // Data bytes, whole quadlets.
    uint32_t size;
    // Device slot, below kDeviceSlots.
    uint32_t idx;
};

inline constexpr uint32_t kAsyncTransferHeaderSize = 16;
// The driver refuses a transfer request shorter than this.
inline constexpr uint32_t kAsyncTransferMinSize = kAsyncTransferHeaderSize + 4;

// True when a transfer of size data bytes is whole quadlets and fits, with its header, in a buffer
// of buffer_bytes. The sum is formed in 64 bits: a size close to 2^32 must not wrap round and pass.
constexpr bool async_transfer_fits(uint32_t size, uint32_t buffer_bytes) {
    return size % 4 == 0 && uint64_t{kAsyncTransferHeaderSize} + size <= buffer_bytes;
}

// Layouts. Sizes and offsets are the wire format; do not change them.
template <typename T>
inline constexpr bool kIsWireRecord =
    std::is_standard_layout_v<T>&& std::is_trivially_copyable_v<T>;

static_assert(kIsWireRecord<VENDOR_VERSION_STR>);
static_assert(sizeof(VENDOR_VERSION_STR) == 128);

static_assert(kIsWireRecord<BUS_CONFIG>);
static_assert(sizeof(BUS_CONFIG) == 3816);
static_assert(offsetof(BUS_CONFIG, master_guid64) == 0);
static_assert(offsetof(BUS_CONFIG, reserved0) == 8);
static_assert(offsetof(BUS_CONFIG, sync) == 12);
static_assert(offsetof(BUS_CONFIG, clock) == 16);
static_assert(offsetof(BUS_CONFIG, clock_caps) == 20);
static_assert(offsetof(BUS_CONFIG, sync_caps) == 24);
static_assert(offsetof(BUS_CONFIG, reserved1) == 28);
static_assert(offsetof(BUS_CONFIG, sync_names) == 32);
static_assert(sizeof(BUS_CONFIG::sync_names) == 3328);
static_assert(offsetof(BUS_CONFIG, devices) == 3360);
static_assert(sizeof(BUS_CONFIG::devices) == 440);
static_assert(offsetof(BUS_CONFIG, device_count) == 3800);
static_assert(offsetof(BUS_CONFIG, input_channels) == 3804);
static_assert(offsetof(BUS_CONFIG, output_channels) == 3808);
static_assert(offsetof(BUS_CONFIG, pad) == 3812);

static_assert(kIsWireRecord<DEVICE_CLOCK>);
static_assert(sizeof(DEVICE_CLOCK) == 24);
static_assert(offsetof(DEVICE_CLOCK, measured_rate) == 0);
static_assert(offsetof(DEVICE_CLOCK, lock_status) == 4);
static_assert(offsetof(DEVICE_CLOCK, input_status) == 8);
static_assert(offsetof(DEVICE_CLOCK, idx) == 12);
static_assert(offsetof(DEVICE_CLOCK, stream_valid) == 16);

static_assert(kIsWireRecord<DEVICE_NICKNAME>);
static_assert(sizeof(DEVICE_NICKNAME) == 512);
static_assert(offsetof(DEVICE_NICKNAME, idx) == 0);
static_assert(offsetof(DEVICE_NICKNAME, device_count) == 4);
static_assert(offsetof(DEVICE_NICKNAME, devices) == 8);
static_assert(offsetof(DEVICE_NICKNAME, nickname) == 448);

static_assert(kIsWireRecord<DEVICE_SET_STATE>);
static_assert(sizeof(DEVICE_SET_STATE) == 8);
static_assert(offsetof(DEVICE_SET_STATE, state) == 0);
static_assert(offsetof(DEVICE_SET_STATE, idx) == 4);

static_assert(kIsWireRecord<DEVICE_MIDI_INFO>);
static_assert(sizeof(DEVICE_MIDI_INFO) == 488);
static_assert(offsetof(DEVICE_MIDI_INFO, reserved) == 0);
static_assert(offsetof(DEVICE_MIDI_INFO, device_count) == 4);
static_assert(offsetof(DEVICE_MIDI_INFO, devices) == 8);
static_assert(offsetof(DEVICE_MIDI_INFO, midi_out) == 448);
static_assert(offsetof(DEVICE_MIDI_INFO, midi_in) == 468);

static_assert(kIsWireRecord<BUS_ERROR>);
static_assert(sizeof(BUS_ERROR) == 32);
static_assert(offsetof(BUS_ERROR, reserved) == 0);
static_assert(offsetof(BUS_ERROR, rx_errors) == 16);
static_assert(offsetof(BUS_ERROR, reserved1) == 20);
static_assert(offsetof(BUS_ERROR, tx_errors) == 24);
static_assert(offsetof(BUS_ERROR, sequence_errors) == 28);

static_assert(kIsWireRecord<NICKNAME_TABLE_ENTRY>);
static_assert(sizeof(NICKNAME_TABLE_ENTRY) == 72);
static_assert(offsetof(NICKNAME_TABLE_ENTRY, guid64) == 0);
static_assert(offsetof(NICKNAME_TABLE_ENTRY, nickname) == 8);

static_assert(kIsWireRecord<NICKNAME_TABLE>);
static_assert(sizeof(NICKNAME_TABLE) == 2304);

static_assert(kIsWireRecord<DISABLED_DEVICES_TABLE>);
static_assert(sizeof(DISABLED_DEVICES_TABLE) == 256);

static_assert(kIsWireRecord<DRIVER_RESTORE_SETTINGS>);
static_assert(sizeof(DRIVER_RESTORE_SETTINGS) == 2584);
static_assert(offsetof(DRIVER_RESTORE_SETTINGS, version) == 0);
static_assert(offsetof(DRIVER_RESTORE_SETTINGS, op_mode) == 4);
static_assert(offsetof(DRIVER_RESTORE_SETTINGS, master_guid64) == 8);
static_assert(offsetof(DRIVER_RESTORE_SETTINGS, sync) == 16);
static_assert(offsetof(DRIVER_RESTORE_SETTINGS, clock) == 20);
static_assert(offsetof(DRIVER_RESTORE_SETTINGS, nicknames) == 24);
static_assert(offsetof(DRIVER_RESTORE_SETTINGS, disabled) == 2328);

static_assert(kIsWireRecord<BUS_NOTIFICATION_CALLBACKS>);
static_assert(sizeof(BUS_NOTIFICATION_CALLBACKS) == 64);
static_assert(offsetof(BUS_NOTIFICATION_CALLBACKS, callback) == 0);
static_assert(offsetof(BUS_NOTIFICATION_CALLBACKS, refcon) == 48);
static_assert(offsetof(BUS_NOTIFICATION_CALLBACKS, pointer_bits) == 56);

static_assert(kIsWireRecord<MIDI_DATA_RECEIVED_EVENT>);
static_assert(sizeof(MIDI_DATA_RECEIVED_EVENT) == 24);
static_assert(offsetof(MIDI_DATA_RECEIVED_EVENT, callback) == 0);
static_assert(offsetof(MIDI_DATA_RECEIVED_EVENT, refcon) == 8);
static_assert(offsetof(MIDI_DATA_RECEIVED_EVENT, pointer_bits) == 16);

static_assert(kIsWireRecord<REPORTED_LATENCY>);
static_assert(sizeof(REPORTED_LATENCY) == 8);
static_assert(offsetof(REPORTED_LATENCY, input_frames) == 0);
static_assert(offsetof(REPORTED_LATENCY, output_frames) == 4);

static_assert(kIsWireRecord<NOTIFICATION_QUADLETS>);
static_assert(sizeof(NOTIFICATION_QUADLETS) == 20);

static_assert(kIsWireRecord<ASYNC_TRANSFER>);
static_assert(sizeof(ASYNC_TRANSFER) == kAsyncTransferHeaderSize);
static_assert(offsetof(ASYNC_TRANSFER, address_hi) == 0);
static_assert(offsetof(ASYNC_TRANSFER, unused) == 2);
static_assert(offsetof(ASYNC_TRANSFER, address_lo) == 4);
static_assert(offsetof(ASYNC_TRANSFER, size) == 8);
static_assert(offsetof(ASYNC_TRANSFER, idx) == 12);

} // namespace pelm::vorl::ioctl
