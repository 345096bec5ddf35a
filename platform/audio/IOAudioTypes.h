// Types of the audio family that drivers and the audio system share: engine states, stream
// directions and formats, sample rates, the engine's status record, notification types and the
// four-character codes of formats, terminals and controls.
#pragma once

#include "platform/kernel/IOTypes.h"

#include <cstdint>

enum IOAudioEngineState : uint32_t {
    kIOAudioEngineStopped = 0,
    kIOAudioEngineRunning = 1,
    kIOAudioEnginePaused = 2,
    kIOAudioEngineResumed = 3,
};

// Four-character transport type of a FireWire audio device ('1394').
inline constexpr uint32_t kIOAudioDeviceTransportType1394 = 0x31333934;

enum IOAudioStreamDirection : uint32_t {
    kIOAudioStreamDirectionOutput = 0,
    kIOAudioStreamDirectionInput = 1,
};

// A sample rate in Hz: whole part and a 32-bit binary fraction.
struct IOAudioSampleRate {
    UInt32 whole;
    UInt32 fraction;
};

inline bool operator==(const IOAudioSampleRate& a, const IOAudioSampleRate& b) {
    return a.whole == b.whole && a.fraction == b.fraction;
}

// The layout of one stream's samples as the engine exchanges them with its hardware.
struct IOAudioStreamFormat {
    UInt32 fNumChannels;
    UInt32 fSampleFormat;          // kIOAudioStreamSampleFormat...
    UInt32 fNumericRepresentation; // kIOAudioStreamNumericRepresentation...
    UInt8 fBitDepth;               // significant bits of a sample
    UInt8 fBitWidth;               // bits a sample occupies
    UInt8 fAlignment;              // kIOAudioStreamAlignment...
    UInt8 fByteOrder;              // kIOAudioStreamByteOrder...
    UInt8 fIsMixable;              // 1: the audio system mixes its clients into the mix buffer
    UInt32 fDriverTag;             // the driver's own value, passed back unchanged
};

inline constexpr UInt32 kIOAudioStreamSampleFormatLinearPCM = 0x6C70636D;          // 'lpcm'
inline constexpr UInt32 kIOAudioStreamNumericRepresentationSignedInt = 0x73696E74; // 'sint'
inline constexpr UInt8 kIOAudioStreamAlignmentLowByte = 0;
inline constexpr UInt8 kIOAudioStreamByteOrderBigEndian = 0;
inline constexpr UInt8 kIOAudioStreamMixable = 1;

// Terminal types the streams report: a generic input and a generic output.
inline constexpr UInt32 kIOAudioTerminalTypeInputUndefined = 0x200;
inline constexpr UInt32 kIOAudioTerminalTypeOutputUndefined = 0x300;

// Where an engine's buffer stands, for the audio system: how often the engine has wrapped
// around its sample buffer and when (uptime in absolute time units) it last did. Written by
// the engine's time stamps and reset when the engine starts or resumes; a loop time of 0 means
// no time stamp since the reset.
struct IOAudioEngineStatus {
    UInt32 fVersion;
    UInt32 fCurrentLoopCount;
    AbsoluteTime fLastLoopTime;
    UInt32 fEraseHeadSampleFrame;
};

inline constexpr UInt32 kIOAudioEngineCurrentStatusStructVersion = 2;

// Engine notifications to the audio system's clients.
enum IOAudioEngineNotification : UInt32 {
    kIOAudioEngineStartedNotification = 0,
    kIOAudioEngineStoppedNotification = 1,
    kIOAudioEngineChangeNotification = 2, // geometry, latencies or streams changed
    kIOAudioEnginePausedNotification = 3,
    kIOAudioEngineResumedNotification = 4,
    kIOAudioStreamFormatChangeNotification = 5,
};
inline constexpr UInt32 kIOAudioEngineNotificationCount = 6;

// Controls.
inline constexpr UInt32 kIOAudioControlTypeSelector = 0x736C6374;               // 'slct'
inline constexpr UInt32 kIOAudioSelectorControlSubTypeClockSource = 0x636C6B73; // 'clks'
inline constexpr UInt32 kIOAudioControlUsageInput = 0x696E7074;                 // 'inpt'
inline constexpr UInt32 kIOAudioControlChannelIDAll = 0;
inline constexpr const char kIOAudioControlChannelNameAll[] = "All Channels";

// Registry keys the family publishes.
inline constexpr const char kIOAudioEngineChannelNamesKey[] = "IOAudioEngineChannelNames";
inline constexpr const char kIOAudioStreamStartingChannelIDKey[] = "IOAudioStreamStartingChannelID";
