// What the mixer engine's model side needs from its owner: somewhere to deliver each event at
// once, and the device to write to. The engine (Blender) implements both over the followed EAP
// device and its change broadcaster; tests record them.
//
// Threads: called only on the thread that drives the MixerState (the message thread).
#pragma once

#include "mixer/MixerEvent.h"

#include <cstdint>

class MixerEventTarget {
public:
    virtual ~MixerEventTarget() = default;
    // Called synchronously for every event; `event` is valid only during the call.
    virtual void mixerEventReady(const MixerEvent& event) = 0;
};

class MixerWriteTarget {
public:
    virtual ~MixerWriteTarget() = default;
    // Whether a device is followed whose EAP area takes each kind of write: a mixer of kind 1,
    // a router of kind 1, stream configuration support.
    virtual bool canWriteMixer() const = 0;
    virtual bool canWriteRouter() const = 0;
    virtual bool canWriteStreams() const = 0;
    // The EAP device's writes; each skips what the device already holds and swallows failures.
    virtual void writeMixer(uint32_t input, uint32_t output, const uint32_t* values,
                            uint32_t count) = 0;
    virtual void writeRouter(const uint32_t* block, uint32_t modes) = 0;
    virtual void writeStreamConfig(const uint32_t* block, uint32_t modes) = 0;
};
