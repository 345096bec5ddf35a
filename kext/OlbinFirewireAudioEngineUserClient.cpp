/*
 * Stands between the audio family and each client of the engine: the overrides forward to the base
 * class with unchanged arguments, return its result and add trace records. Life-cycle calls and
 * notifications are traced before they are forwarded, so the record is there whatever the base
 * call leads to. Starting a client, registering and unregistering buffers and client I/O are
 * traced afterwards, because their records carry the result. Objects come from withAudioEngine,
 * which hands out only initialised clients.
 */
#include "kext/OlbinFirewireAudioEngineUserClient.h"

#include "kext/VorlEngineTrace.h"
#include "platform/audio/IOAudioEngine.h"

OSDefineMetaClassAndStructors(OlbinFirewireAudioEngineUserClient, IOAudioEngineUserClient)

    OlbinFirewireAudioEngineUserClient* OlbinFirewireAudioEngineUserClient::withAudioEngine(
        IOAudioEngine* engine, task_t clientTask, void* securityToken, UInt32 type) {
    // Both overloads share one path; this one passes no properties.
    return withAudioEngine(engine, clientTask, securityToken, type, nullptr);
}

// The caller owns the one reference of the returned client. Null means that allocation or
// initialisation failed.
OlbinFirewireAudioEngineUserClient*
OlbinFirewireAudioEngineUserClient::withAudioEngine(IOAudioEngine* engine, task_t clientTask,
                                                    void* securityToken, UInt32 type,
                                                    OSDictionary* properties) {
    auto* client = OSTypeAlloc(OlbinFirewireAudioEngineUserClient);
    if (client != nullptr &&
        !client->initWithAudioEngine(engine, clientTask, securityToken, type, properties)) {
        // Dropping the only reference runs free(), so a failed initialisation also leaves a free
        // record in the trace.
        client->release();
        return nullptr;
    }
    return client;
}

void OlbinFirewireAudioEngineUserClient::free() {
    // Traced first, because the object is gone once the base class's free returns.
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCall, kUserClientCallFree);
    IOAudioEngineUserClient::free();
}

bool OlbinFirewireAudioEngineUserClient::willTerminate(IOService* provider, IOOptionBits options) {
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCall, kUserClientCallWillTerminate);
    return IOAudioEngineUserClient::willTerminate(provider, options);
}

bool OlbinFirewireAudioEngineUserClient::terminate(IOOptionBits options) {
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCall, kUserClientCallTerminate);
    return IOAudioEngineUserClient::terminate(options);
}

void OlbinFirewireAudioEngineUserClient::stop(IOService* provider) {
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCall, kUserClientCallStop);
    IOAudioEngineUserClient::stop(provider);
}

void OlbinFirewireAudioEngineUserClient::detach(IOService* provider) {
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCall, kUserClientCallDetach);
    IOAudioEngineUserClient::detach(provider);
}

IOReturn OlbinFirewireAudioEngineUserClient::message(UInt32 type, IOService* provider,
                                                     void* argument) {
    // The message's number is traced next to its name; the argument is passed on but not recorded.
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCall, kUserClientCallMessage,
                ServiceMessageName(type), type);
    return IOAudioEngineUserClient::message(type, provider, argument);
}

IOReturn OlbinFirewireAudioEngineUserClient::startClient() {
    // Holds the client across the base call, since audioEngine is read afterwards for the trace.
    // The matching release must stay behind the last use of a member; only the local result is
    // used after it.
    retain();
    const IOReturn result = IOAudioEngineUserClient::startClient();
    // The state is read after the start, so the record shows what the engine was doing once the
    // call returned. Without an engine it is given as stopped.
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCall, kUserClientCallStartClient,
                static_cast<uint32_t>(result),
                audioEngine != nullptr ? audioEngine->getState() : kIOAudioEngineStopped);
    release();
    return result;
}

IOReturn OlbinFirewireAudioEngineUserClient::stopClient() {
    // Traced before the base call, unlike startClient, so this record holds no result.
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCall, kUserClientCallStopClient);
    return IOAudioEngineUserClient::stopClient();
}

void OlbinFirewireAudioEngineUserClient::sendFormatChangeNotification(IOAudioStream* audioStream) {
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCall,
                kUserClientCallFormatChangeNotification);
    IOAudioEngineUserClient::sendFormatChangeNotification(audioStream);
}

IOReturn OlbinFirewireAudioEngineUserClient::registerBuffer64(IOAudioStream* audioStream,
                                                              mach_vm_address_t sourceBuffer,
                                                              UInt32 bufSizeInBytes,
                                                              UInt32 bufferSetID) {
    const IOReturn result = IOAudioEngineUserClient::registerBuffer64(audioStream, sourceBuffer,
                                                                      bufSizeInBytes, bufferSetID);
    // The stream's largest channel count, not that of its current format, is used to express the
    // buffer in frames for the trace: 16384 bytes at 8 channels of Float32 are 512 frames. A null
    // stream or a count of 0 is traced as 0 frames, which also avoids a division by zero. The
    // registration itself does not depend on this figure.
    const UInt32 channels = audioStream != nullptr ? audioStream->getMaxNumChannels() : 0;
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCall, kUserClientCallRegisterBuffer,
                static_cast<uint32_t>(result), bufSizeInBytes,
                channels == 0 ? 0 : bufSizeInBytes / (channels * sizeof(float)));
    return result;
}

IOReturn OlbinFirewireAudioEngineUserClient::unregisterBuffer64(mach_vm_address_t sourceBuffer,
                                                                UInt32 bufferSetID) {
    const IOReturn result = IOAudioEngineUserClient::unregisterBuffer64(sourceBuffer, bufferSetID);
    // An unknown buffer is traced as unexpected, with its address to identify it; any other error
    // is traced as a failure with its code. Success leaves no record, and the caller gets the base
    // class's result in each case.
    if (result == kIOReturnNotFound) {
        EngineTrace(kTraceEngineUnexpected, kTraceIdUserClientCall,
                    kUserClientCallUnregisterNotFound, sourceBuffer);
    } else if (result != kIOReturnSuccess) {
        EngineTrace(kTraceEngineFailure, kTraceIdUserClientCall, kUserClientCallUnregisterBuffer,
                    static_cast<uint32_t>(result));
    }
    return result;
}

IOReturn OlbinFirewireAudioEngineUserClient::performClientIO(UInt32 firstSampleFrame, bool inputIO,
                                                             UInt32 numSampleFrames,
                                                             UInt32 bufferSetID) {
    const IOReturn result = IOAudioEngineUserClient::performClientIO(firstSampleFrame, inputIO,
                                                                     numSampleFrames, bufferSetID);
    // Client I/O recurs for as long as audio runs, so only errors are traced, through
    // EngineIoTrace as in the engine's own I/O code. The record gives the frame range and
    // direction, 1 for input, and the result still goes back to the caller.
    if (result != kIOReturnSuccess) {
        // A closed fence (paused engine) is routine; everything else is worth a look.
        EngineIoTrace(result == kIOReturnNotReady ? kTraceEngineDetail : kTraceEngineFailure,
                      kTraceIdUserClientIoError, static_cast<uint32_t>(result), firstSampleFrame,
                      numSampleFrames, inputIO ? 1 : 0);
    }
    return result;
}

void OlbinFirewireAudioEngineUserClient::sendNotification(UInt32 notificationType) {
    // Records the type before the base class passes the notification on.
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCall, kUserClientCallNotification,
                notificationType);
    IOAudioEngineUserClient::sendNotification(notificationType);
}
