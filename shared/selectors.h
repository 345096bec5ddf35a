// The control interface's selectors, memory types and interface version, and the one table of
// what each selector demands (scalar outputs, structure sizes) that the driver's dispatch checks
// and clients size their calls by.
//
// A client opens a user-client connection of type 0 on the driver's bus manager service. Every
// selector except kIoctlVersionGet passes structures only. Header only.
#pragma once

#include "shared/ioctl_records.h"
#include "shared/vorl_constants.h"

#include <cstdint>

namespace pelm::vorl::ioctl {

// Interface version: second scalar of kIoctlVersionGet and DRIVER_RESTORE_SETTINGS.version. A
// client refuses a driver that answers another value.
inline constexpr uint32_t kIoctlAPIVersion = 4101;

// Selectors 0 .. kIoctlMethodCount - 1; a larger one is refused.
inline constexpr uint32_t kIoctlMethodCount = 26;

enum Selector : uint32_t {
    kIoctlVersionGet = 0,
    kIoctlVendorVersionStrGet = 1,
    kIoctlBusNotificationsSet = 2,
    kIoctlBusConfigGet = 3,
    kIoctlClockSet = 4,
    kIoctlSyncSet = 5,
    kIoctlMasterSet = 6,
    kIoctlOpModeGet = 7,
    kIoctlOpModeSet = 8,
    kIoctlNicknameTableGet = 9,
    kIoctlDisabledDevicesTableGet = 10,
    kIoctlBusErrorGet = 11,
    kIoctlBusErrorClear = 12,
    kIoctlBusControllerIdGet = 13,
    kIoctlReportedLatencyAdd = 14,
    kIoctlDeviceClockGet = 15,
    kIoctlDeviceNicknameSet = 16,
    kIoctlNotificationQuadletsGet = 17,
    kIoctlDeviceStateSet = 18,
    kIoctlAsyncRead = 19,
    kIoctlAsyncWrite = 20,
    kIoctlMIDIInfoGet = 21,
    kIoctlMIDIDataReceivedEventSet = 22,
    kIoctlDriverSettingsFlagGetAndClear = 23,
    kIoctlDriverSettingsGet = 24,
    kIoctlDriverSettingsRestore = 25,
};

// Shared memory a client may map; any other type is refused.
enum MemoryType : uint32_t {
    // The MIDI rings, mapped read-write.
    kIoctlMemoryMIDIBuffers = 0,
    // The driver's interface-ready word, mapped read-only: 1 when settled, 0 while a change is
    // pending.
    kIoctlMemoryInterfaceReady = 1,
};

// 160 rings of 9320 bytes each.
inline constexpr uint32_t kIoctlMemoryMIDIBuffersSize = 1491200;
inline constexpr uint32_t kIoctlMemoryInterfaceReadySize = 4;

// What one selector demands. A structure size is exact unless marked variable; a variable size is
// the smallest the driver accepts, and the record's own header says how much follows.
struct SelectorInfo {
    uint32_t selector;
    const char* name;
    uint32_t scalar_out_min;
    uint32_t scalar_out_max;
    uint32_t struct_in_size;
    bool struct_in_variable;
    uint32_t struct_out_size;
    bool struct_out_variable;
};

namespace selector_detail {

constexpr SelectorInfo structs(uint32_t selector, const char* name, uint32_t in, uint32_t out) {
    return {selector, name, 0, 0, in, false, out, false};
}

} // namespace selector_detail

// Indexed by selector.
inline constexpr SelectorInfo kSelectors[kIoctlMethodCount] = {
    {kIoctlVersionGet, "kIoctlVersionGet", 1, 2, 0, false, 0, false},
    selector_detail::structs(kIoctlVendorVersionStrGet, "kIoctlVendorVersionStrGet", 0,
                             sizeof(VENDOR_VERSION_STR)),
    selector_detail::structs(kIoctlBusNotificationsSet, "kIoctlBusNotificationsSet",
                             sizeof(BUS_NOTIFICATION_CALLBACKS), 0),
    selector_detail::structs(kIoctlBusConfigGet, "kIoctlBusConfigGet", 0, sizeof(BUS_CONFIG)),
    selector_detail::structs(kIoctlClockSet, "kIoctlClockSet", sizeof(uint32_t), 0),
    selector_detail::structs(kIoctlSyncSet, "kIoctlSyncSet", sizeof(uint32_t), 0),
    selector_detail::structs(kIoctlMasterSet, "kIoctlMasterSet", sizeof(uint64_t), 0),
    selector_detail::structs(kIoctlOpModeGet, "kIoctlOpModeGet", 0, sizeof(uint32_t)),
    selector_detail::structs(kIoctlOpModeSet, "kIoctlOpModeSet", sizeof(uint32_t), 0),
    selector_detail::structs(kIoctlNicknameTableGet, "kIoctlNicknameTableGet", 0,
                             sizeof(NICKNAME_TABLE)),
    selector_detail::structs(kIoctlDisabledDevicesTableGet, "kIoctlDisabledDevicesTableGet", 0,
                             sizeof(DISABLED_DEVICES_TABLE)),
    selector_detail::structs(kIoctlBusErrorGet, "kIoctlBusErrorGet", 0, sizeof(BUS_ERROR)),
    selector_detail::structs(kIoctlBusErrorClear, "kIoctlBusErrorClear", 0, 0),
    // In: the device slot; out: GUID of the FireWire controller the device hangs under.
    selector_detail::structs(kIoctlBusControllerIdGet, "kIoctlBusControllerIdGet", sizeof(uint32_t),
                             sizeof(uint64_t)),
    selector_detail::structs(kIoctlReportedLatencyAdd, "kIoctlReportedLatencyAdd",
                             sizeof(REPORTED_LATENCY), 0),
    // In: the device slot.
    selector_detail::structs(kIoctlDeviceClockGet, "kIoctlDeviceClockGet", sizeof(uint32_t),
                             sizeof(DEVICE_CLOCK)),
    selector_detail::structs(kIoctlDeviceNicknameSet, "kIoctlDeviceNicknameSet",
                             sizeof(DEVICE_NICKNAME), sizeof(DEVICE_NICKNAME)),
    selector_detail::structs(kIoctlNotificationQuadletsGet, "kIoctlNotificationQuadletsGet", 0,
                             sizeof(NOTIFICATION_QUADLETS)),
    selector_detail::structs(kIoctlDeviceStateSet, "kIoctlDeviceStateSet", sizeof(DEVICE_SET_STATE),
                             0),
    {kIoctlAsyncRead, "kIoctlAsyncRead", 0, 0, kAsyncTransferMinSize, true, kAsyncTransferMinSize,
     true},
    {kIoctlAsyncWrite, "kIoctlAsyncWrite", 0, 0, kAsyncTransferMinSize, true, 0, false},
    selector_detail::structs(kIoctlMIDIInfoGet, "kIoctlMIDIInfoGet", 0, sizeof(DEVICE_MIDI_INFO)),
    selector_detail::structs(kIoctlMIDIDataReceivedEventSet, "kIoctlMIDIDataReceivedEventSet",
                             sizeof(MIDI_DATA_RECEIVED_EVENT), 0),
    // Out: 1 when the driver's settings were not fetched and cleared since it started.
    selector_detail::structs(kIoctlDriverSettingsFlagGetAndClear,
                             "kIoctlDriverSettingsFlagGetAndClear", 0, sizeof(uint32_t)),
    selector_detail::structs(kIoctlDriverSettingsGet, "kIoctlDriverSettingsGet", 0,
                             sizeof(DRIVER_RESTORE_SETTINGS)),
    selector_detail::structs(kIoctlDriverSettingsRestore, "kIoctlDriverSettingsRestore",
                             sizeof(DRIVER_RESTORE_SETTINGS), 0),
};

// The table entry of a selector, or nullptr for one of kIoctlMethodCount or more.
constexpr const SelectorInfo* selector_info(uint32_t selector) {
    return selector < kIoctlMethodCount ? &kSelectors[selector] : nullptr;
}

// True when structure sizes in_bytes and out_bytes are what the selector demands: the exact size,
// or at least the smallest one for a variable structure.
constexpr bool structure_sizes_accepted(const SelectorInfo& info, uint32_t in_bytes,
                                        uint32_t out_bytes) {
    const bool in_ok =
        info.struct_in_variable ? in_bytes >= info.struct_in_size : in_bytes == info.struct_in_size;
    const bool out_ok = info.struct_out_variable ? out_bytes >= info.struct_out_size
                                                 : out_bytes == info.struct_out_size;
    return in_ok && out_ok;
}

// True when a scalar output count suits the selector (only kIoctlVersionGet answers scalars).
constexpr bool scalar_output_count_accepted(const SelectorInfo& info, uint32_t count) {
    return count >= info.scalar_out_min && count <= info.scalar_out_max;
}

namespace selector_detail {

constexpr bool table_is_indexed_by_selector() {
    for (uint32_t i = 0; i < kIoctlMethodCount; ++i) {
        if (kSelectors[i].selector != i) {
            return false;
        }
    }
    return true;
}

} // namespace selector_detail

static_assert(selector_detail::table_is_indexed_by_selector());

} // namespace pelm::vorl::ioctl
