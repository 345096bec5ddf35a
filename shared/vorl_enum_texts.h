// Texts that clients show for the control interface's enumerations. Header only, no allocation:
// each function answers a static string.
#pragma once

#include "shared/vorl_enums.h"

#include <cstdint>

namespace pelm::vorl {

// Text shown for a DEVICE_INFO.state value; any value without a text of its own shows
// "Unknown error." (DEVICE_STATE_ERROR reads the same).
constexpr const char* device_state_text(uint32_t state) {
    switch (state) {
    case DEVICE_STATE_NORMAL:
        return "normal";
    case DEVICE_STATE_NO_BUS_RESOURCES:
        return "could not allocate bus resources";
    case DEVICE_STATE_OWNED_ELSEWHERE:
    case DEVICE_STATE_LOCKED_ELSEWHERE:
        return "locked by another host computer";
    case DEVICE_STATE_DISABLED:
        return "disabled";
    case DEVICE_STATE_REMOVED:
        return "removed";
    default:
        return "Unknown error.";
    }
}

// Label of an OP_MODE value, or nullptr for a value outside 0..3 (which the driver refuses).
constexpr const char* op_mode_label(uint32_t op_mode) {
    switch (op_mode) {
    case OP_MODE_LOWEST_LATENCY:
        return "Lowest Latency";
    case OP_MODE_NORMAL:
        return "Normal Mode";
    case OP_MODE_SAFE_1:
        return "Safe Mode Level 1";
    case OP_MODE_SAFE_2:
        return "Safe Mode Level 2";
    default:
        return nullptr;
    }
}

} // namespace pelm::vorl
