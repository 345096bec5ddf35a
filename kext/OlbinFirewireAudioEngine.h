// OlbinFirewireAudioEngine: the driver's one audio engine, created by the bus manager with the
// first device and removed with the last. Its streams mirror the driver's isochronous streams
// and are rebuilt inside every streaming restart (RemoveStreams when streaming stops,
// CreateStreams at the end of the restart), each rebuild one configuration change.
//
// Threads: the bus manager's work loop.
#pragma once

#include "platform/audio/IOAudioEngine.h"

class OlbinFirewire;

class OlbinFirewireAudioEngine : public IOAudioEngine {
    OSDeclareDefaultStructors(OlbinFirewireAudioEngine)

        public :
        // No selector or stream exists yet after init; `owner` is the bus manager (not retained:
        // the manager outlives its engine).
        virtual bool init(OSDictionary* properties, OlbinFirewire* owner);

    // End of StopStreaming: begins the configuration change the restart completes.
    void RemoveStreams();
    // End of a restart: rebuilds the streams for the current settings, resumes the engine and
    // completes the configuration change.
    void CreateStreams();

    OlbinFirewire* Owner() const { return owner; }

private:
    using IOAudioEngine::init;

    OlbinFirewire* owner;
};
