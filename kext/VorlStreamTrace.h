// Trace messages of the isochronous streams: class bits and message numbers.
//
// The packet engines and group callbacks send theirs to the real-time log (QLM_RltMsg), which
// costs one load and one test when the class is off and never blocks or allocates, so the
// isochronous completion context may use it. The work-loop paths (allocation, start, stop) log
// their failures to the kernel log as well, where a person or a test reads them.
#pragma once

#include "kext/QLM_DriverLib.h"

#include <cstdint>

inline constexpr uint32_t kTraceFailure = 0x40;
inline constexpr uint32_t kTraceUnexpected = 0x80;
inline constexpr uint32_t kTraceProgress = 0x100;
inline constexpr uint32_t kTraceDetail = 0x200;
inline constexpr uint32_t kTraceStreamSetup = 0x400;
inline constexpr uint32_t kTraceMidi = 0x4000;

enum VORL_STREAM_TRACE_ID : uint32_t {
    kTraceIdCallbackWhileStopped = 0x6A01, // a, stream type, group index
    kTraceIdSequenceError = 0x6A02,        // stream type, stream index, group, expected group
    kTraceIdCallbackBetweenStats = 0x6A03, // stream index, min, max, average (ns)
    kTraceIdCallbackFillStats = 0x6A04,    // stream index, min, max, average (ns)
    kTraceIdCallbackNotifyStats = 0x6A05,  // stream index, min, max, average (ns)
    kTraceIdGroupSendTime = 0x6A10,        // stream index, group, time stamp of its last packet
    kTraceIdSendTimeSlip = 0x6A11,         // stream index, packet time, expected time, slips
    kTraceIdShortLead = 0x6A12,            // stream index, lead ticks
    kTraceIdLongLead = 0x6A13,             // stream index, lead ticks
    kTraceIdNoReferenceTime = 0x6A14,      // stream index
    kTraceIdPhaseStep = 0x6A15,            // stream index, step ticks, limit
    kTraceIdPacketRefused = 0x6A20,        // stream index, length, CIP quadlet 0, quadlet 1
    kTraceIdDbcGap = 0x6A21,               // stream index, DBC, expected DBC
    kTraceIdOddDbc = 0x6A22,               // stream index, expected DBC
    kTraceIdNoSpacingSum = 0x6A23,         // stream index
    kTraceIdNoEngine = 0x6A24,             // stream index
    kTraceIdMidiLabelRefused = 0x6A30,     // stream index, quadlet (wire order)
    kTraceIdMidiRingFull = 0x6A31,         // stream index, bytes dropped
};

// Sends a real-time trace message when its class is enabled.
inline void StreamTrace(uint32_t cls, uint32_t id, uint64_t a1 = 0, uint64_t a2 = 0,
                        uint64_t a3 = 0, uint64_t a4 = 0) {
    if (QLM_RltEnabled(cls)) {
        QLM_RltMsg(cls, id, a1, a2, a3, a4);
    }
}
