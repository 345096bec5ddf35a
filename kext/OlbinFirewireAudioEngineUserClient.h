// OlbinFirewireAudioEngineUserClient: one connection of the audio system to the driver's
// engine. It adds nothing to the family's client but trace messages around each call.
//
// Threads: as IOAudioEngineUserClient says (performClientIO in the audio I/O context, the rest
// on simulated threads or the engine's work loop).
#pragma once

#include "platform/audio/IOAudioEngineUserClient.h"

class OlbinFirewireAudioEngineUserClient : public IOAudioEngineUserClient {
    OSDeclareDefaultStructors(OlbinFirewireAudioEngineUserClient)

public:
    // A new, initialised client (retain count 1), or null when initialisation fails (the
    // client is then released).
    static OlbinFirewireAudioEngineUserClient*
    withAudioEngine(IOAudioEngine* engine, task_t clientTask, void* securityToken, UInt32 type);
    static OlbinFirewireAudioEngineUserClient* withAudioEngine(IOAudioEngine* engine,
                                                               task_t clientTask,
                                                               void* securityToken, UInt32 type,
                                                               OSDictionary* properties);

    // ^IOService
    bool willTerminate(IOService* provider, IOOptionBits options) override;
    bool terminate(IOOptionBits options = 0) override;
    void stop(IOService* provider) override;
    void detach(IOService* provider) override;
    IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;

    // ^IOAudioEngineUserClient
    // Keeps itself retained around the call; traces the engine's state and the result.
    IOReturn startClient() override;
    IOReturn stopClient() override;
    void sendFormatChangeNotification(IOAudioStream* audioStream) override;
    IOReturn registerBuffer64(IOAudioStream* audioStream, mach_vm_address_t sourceBuffer,
                              UInt32 bufSizeInBytes, UInt32 bufferSetID) override;
    IOReturn unregisterBuffer64(mach_vm_address_t sourceBuffer, UInt32 bufferSetID) override;
    IOReturn performClientIO(UInt32 firstSampleFrame, bool inputIO, UInt32 numSampleFrames,
                             UInt32 bufferSetID = 0) override;
    void sendNotification(UInt32 notificationType) override;

protected:
    void free() override;
};
