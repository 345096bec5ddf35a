// DEVICE_INFO: one device as the driver lists it in BUS_CONFIG, DEVICE_NICKNAME and
// DEVICE_MIDI_INFO.
//
// A wire record: fixed size and offsets, host byte order, the nickname NUL-terminated inside its
// array. Header only.
#pragma once

#include "shared/vorl_constants.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace pelm::vorl {

struct DEVICE_INFO {
    uint64_t guid64;
    // The nickname table's entry for the GUID, else the device's own nickname register.
    char nickname[kNicknameBytes];
    // A DEVICE_STATE value.
    uint32_t state;
    // Driver slot 0..4; kNoDeviceIdx in an unused entry of BUS_CONFIG.
    uint32_t idx;
    // DEVICE_FLAG bits, copied from the device's global section.
    uint32_t device_flags;
    uint32_t reserved;
};

static_assert(std::is_standard_layout_v<DEVICE_INFO> && std::is_trivially_copyable_v<DEVICE_INFO>);
static_assert(sizeof(DEVICE_INFO) == 88);
static_assert(offsetof(DEVICE_INFO, guid64) == 0);
static_assert(offsetof(DEVICE_INFO, nickname) == 8);
static_assert(offsetof(DEVICE_INFO, state) == 72);
static_assert(offsetof(DEVICE_INFO, idx) == 76);
static_assert(offsetof(DEVICE_INFO, device_flags) == 80);
static_assert(offsetof(DEVICE_INFO, reserved) == 84);

} // namespace pelm::vorl
