// OlbinFirewireAudioStream: one stream of the driver's audio engine, for one driver stream.
// Kept across rebuilds: a rebuild renumbers its channels, rebinds its buffers and sets its
// formats again; a stream beyond the rebuild's counts keeps no formats.
//
// Threads: the bus manager's work loop.
#pragma once

#include "platform/audio/IOAudioStream.h"

#include <cstdint>

class OlbinFirewireAudioStream : public IOAudioStream {
    OSDeclareDefaultStructors(OlbinFirewireAudioStream)

public:
    // ^IOService
    void stop(IOService* provider) override;
    bool terminate(IOOptionBits options = 0) override;

    // ^IOAudioStream
    bool initWithAudioEngine(IOAudioEngine* engine, IOAudioStreamDirection direction,
                             UInt32 startChannelID, const char* streamDescription = nullptr,
                             OSDictionary* properties = nullptr) override;
    // Only while the stream is available; each buffer only when its recorded size is not 0 (an
    // output's sample buffer, the driver's stream record, has size 0).
    void clearSampleBuffer() override;
    IOReturn addClient(IOAudioClientBuffer* clientBuffer) override;
    void removeClient(IOAudioClientBuffer* clientBuffer) override;

    // Numbers the stream's channels from `firstChannel` and publishes it, when it changed.
    void resetStartingChannelID(uint32_t firstChannel);

protected:
    void free() override;
};
