// Trace messages of the control user client: class bits and message numbers.
//
// Requests, refusals and notifications of the control connections go to the standard log; the
// MIDI notification, sent from the isochronous completion context, to the real-time log. Both
// cost one load and one test while their class is off.
#pragma once

#include "kext/QLM_DriverLib.h"

#include <cstdint>

inline constexpr uint32_t kUserClientTraceFailure = 0x40;
inline constexpr uint32_t kUserClientTraceUnexpected = 0x80;
inline constexpr uint32_t kUserClientTraceMidi = 0x4000;

enum OLBIN_USER_CLIENT_TRACE_ID : uint32_t {
    kTraceIdRequestRefused = 0x6B01,        // selector, result, structure in size, out size
    kTraceIdNoNotificationPort = 0x6B02,    // notification
    kTraceIdNotificationNotWanted = 0x6B03, // notification
    kTraceIdUnknownNotification = 0x6B04,   // notification
    kTraceIdNotificationLost = 0x6B05,      // notification, result of the completion
    kTraceIdMidiWithoutPort = 0x6B10,       // -
};

// Sends a standard trace message when its class is enabled.
inline void UserClientTrace(uint32_t cls, uint32_t id, uint64_t a1 = 0, uint64_t a2 = 0,
                            uint64_t a3 = 0, uint64_t a4 = 0) {
    if (QLM_StdEnabled(cls)) {
        QLM_StdMsg(cls, id, a1, a2, a3, a4);
    }
}
