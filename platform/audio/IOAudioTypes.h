// Types of the audio family that drivers see: engine states and transport types.
#pragma once

#include <cstdint>

enum IOAudioEngineState : uint32_t {
    kIOAudioEngineStopped = 0,
    kIOAudioEngineRunning = 1,
    kIOAudioEnginePaused = 2,
    kIOAudioEngineResumed = 3,
};

// Four-character transport type of a FireWire audio device ('1394').
inline constexpr uint32_t kIOAudioDeviceTransportType1394 = 0x31333934;
