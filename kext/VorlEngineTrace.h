// Trace messages of the audio engine, its streams and its user clients: class bits and message
// numbers. The work-loop paths send theirs to the standard log, the conversions (audio I/O
// context) to the real-time log; neither blocks nor allocates.
#pragma once

#include "kext/QLM_DriverLib.h"

#include <cstdint>

inline constexpr uint32_t kTraceEngineFailure = 0x40 | 0x1000;
inline constexpr uint32_t kTraceEngineUnexpected = 0x80 | 0x1000;
inline constexpr uint32_t kTraceEngineProgress = 0x100 | 0x1000;
inline constexpr uint32_t kTraceEngineDetail = 0x200 | 0x1000;

enum VORL_ENGINE_TRACE_ID : uint32_t {
    kTraceIdEngineCall = 0x6B01,         // VORL_ENGINE_CALL, then the call's own arguments
    kTraceIdEngineState = 0x6B02,        // new IOAudioEngineState, previous state
    kTraceIdEngineNotification = 0x6B03, // IOAudioEngineNotification
    kTraceIdEngineMessage = 0x6B04,      // VORL_SERVICE_MESSAGE, raw message type
    kTraceIdClipWithoutStream = 0x6B10,  // first frame, frames
    kTraceIdNoInputAudio = 0x6B11,       // receive streams, channels of stream 0
    kTraceIdBufferAllocation = 0x6B12,   // direction (1 input), stream index, bytes
    kTraceIdStreamCreation = 0x6B13,     // direction (1 input), stream index
    kTraceIdChannelNames = 0x6B14,       // none
    kTraceIdUserClientCreated = 0x6B15,  // result, the client task's name (8 characters)
    kTraceIdFormatRefused = 0x6B16,      // stream index, direction, channels asked, channels
    kTraceIdRateRequest = 0x6B17,        // rate asked, supported (1) or not (0)
    kTraceIdNoFormatAtRate = 0x6B18,     // direction, stream index, rate
    kTraceIdStreamCall = 0x6B20,         // VORL_STREAM_CALL, direction, starting channel
    kTraceIdUserClientCall = 0x6B30,     // VORL_USER_CLIENT_CALL, result or argument
    kTraceIdUserClientIoError = 0x6B31,  // result, first frame, frames, input (1)
};

// The engine operations that only trace and pass on to the family.
enum VORL_ENGINE_CALL : uint32_t {
    kEngineCallFree = 1,
    kEngineCallWillTerminate,
    kEngineCallStop,
    kEngineCallTerminate,
    kEngineCallDetach,
    kEngineCallInitHardware,
    kEngineCallResetStatusBuffer,
    kEngineCallClearAllSampleBuffers,
    kEngineCallStartAudioEngine,
    kEngineCallStopAudioEngine,
    kEngineCallPauseAudioEngine,
    kEngineCallResumeAudioEngine,
    kEngineCallPerformStart,
    kEngineCallPerformStop,
    kEngineCallGetState,
    kEngineCallGetSampleRate,
    kEngineCallSetSampleRate,
    kEngineCallFormatChange,
    kEngineCallBeginConfiguration,
    kEngineCallCompleteConfiguration,
    kEngineCallCancelConfiguration,
    kEngineCallClientClosed,
    kEngineCallFormatChangeNotification,
    kEngineCallAddUserClient,
    kEngineCallRemoveUserClient,
    kEngineCallDetachUserClients,
    kEngineCallStartClient,
    kEngineCallStopClient,
    kEngineCallIncrementClients,
    kEngineCallDecrementClients,
    kEngineCallDetachStreams,
};

enum VORL_STREAM_CALL : uint32_t {
    kStreamCallInit = 1,
    kStreamCallFree,
    kStreamCallStop,
    kStreamCallTerminate,
    kStreamCallAddClient,
    kStreamCallRemoveClient,
};

enum VORL_USER_CLIENT_CALL : uint32_t {
    kUserClientCallWillTerminate = 1,
    kUserClientCallTerminate,
    kUserClientCallStop,
    kUserClientCallDetach,
    kUserClientCallFree,
    kUserClientCallMessage,
    kUserClientCallStartClient, // result, engine state
    kUserClientCallStopClient,
    kUserClientCallFormatChangeNotification,
    kUserClientCallRegisterBuffer,   // result, bytes, frames
    kUserClientCallUnregisterBuffer, // result (not-found separately)
    kUserClientCallUnregisterNotFound,
    kUserClientCallNotification,
};

// The four service messages the engine and its user clients name in their traces.
enum VORL_SERVICE_MESSAGE : uint32_t {
    kServiceMessageOther = 0,
    kServiceMessageTerminated = 1,
    kServiceMessageSuspended = 2,
    kServiceMessageResumed = 3,
    kServiceMessageRequestingClose = 4,
};

// Sends a standard-log trace message when its class is enabled.
inline void EngineTrace(uint32_t cls, uint32_t id, uint64_t a1 = 0, uint64_t a2 = 0,
                        uint64_t a3 = 0, uint64_t a4 = 0) {
    if (QLM_StdEnabled(cls)) {
        QLM_StdMsg(cls, id, a1, a2, a3, a4);
    }
}

// The same on the real-time log, for the audio I/O context.
inline void EngineIoTrace(uint32_t cls, uint32_t id, uint64_t a1 = 0, uint64_t a2 = 0,
                          uint64_t a3 = 0, uint64_t a4 = 0) {
    if (QLM_RltEnabled(cls)) {
        QLM_RltMsg(cls, id, a1, a2, a3, a4);
    }
}

// The message's name in the trace.
VORL_SERVICE_MESSAGE ServiceMessageName(uint32_t type);
