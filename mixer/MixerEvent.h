// MixerEvent: one change of the mixer model, announced by the engine to the device window and
// the mixer tabs. The engine keeps one event; each type overwrites only the fields listed beside
// it and leaves the others as the previous event left them, so a listener reads only the fields
// of the type it got.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

enum MixerEventType : int32_t {
    mixerAdded = 0,         // mixer; text = mixer name
    mixersCleared = 1,      // mixer = kAllMixers
    channelAdded = 2,       // mixer, channel; text = channel name
    channelPosition = 3,    // mixer, channel; value = channel xOffset
    masterPosition = 4,     // mixer; value = master xOffset
    labelAdded = 5,         // mixer; value = label x; text = label name
    layoutComplete = 6,     // mixer = kAllMixers
    channelGain = 7,        // mixer, channel; value = gainIndex
    channelPan = 8,         // mixer, channel; value = pan
    muteMask = 9,           // mixer; value = mutes
    soloMask = 10,          // mixer; value = solos
    channelPeakId = 11,     // mixer, channel; value = peakId
    channelMeterScale = 12, // mixer, channel; meterScale
    channelName = 13,       // mixer, channel; text = channel name
    masterGain = 14,        // mixer; value = master gainIndex
    masterMute = 15,        // mixer; value = muting (0 or 1)
    masterPeakIds = 16,     // mixer; value = peakId0, value2 = peakId1
    masterName = 17,        // mixer; text = master name
    directOut = 18,         // mixer; value = directOut
    mixerDescription = 19,  // mixer; text = description
};

constexpr int32_t kAllMixers = 0xffff;

struct MixerEvent {
    int32_t type = mixerAdded;
    int32_t mixer = 0;
    int32_t channel = 0;
    int32_t value = 0;
    int32_t value2 = 0;
    float meterScale = 0.0f;
    juce::String text;
};
