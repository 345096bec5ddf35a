// One connection of the audio system to an audio engine: the client starts and stops its I/O,
// registers a Float32 buffer per stream, runs its I/O cycles and hears the engine's
// notifications.
//
// Threads: startClient, stopClient, registerBuffer64, unregisterBuffer64 and clientClose on a
// simulated thread (they run on the engine's command gate); performClientIO in the audio I/O
// context (an inline event), inside the engine's I/O fence; sendNotification and
// sendFormatChangeNotification on the engine's work loop.
#pragma once

#include "platform/audio/IOAudioStream.h"
#include "platform/kernel/IOUserClient.h"

#include <functional>
#include <memory>
#include <vector>

class IOAudioEngine;

class IOAudioEngineUserClient : public IOUserClient {
    OSDeclareDefaultStructors(IOAudioEngineUserClient)

public:
    // A new client of `engine` (retain count 1), or null when initialisation fails.
    static IOAudioEngineUserClient* withAudioEngine(IOAudioEngine* engine, task_t clientTask,
                                                    void* securityToken, UInt32 type,
                                                    OSDictionary* properties = nullptr);
    // Retains the engine. False for a null engine or task.
    virtual bool initWithAudioEngine(IOAudioEngine* engine, task_t clientTask, void* securityToken,
                                     UInt32 type, OSDictionary* properties = nullptr);

    IOAudioEngine* getAudioEngine() const { return audioEngine; }
    bool isActive() const { return active_; }

    // The client's I/O begins / ends: the engine counts active clients (the first starts it,
    // the last stops it). A second start or stop changes nothing. kIOReturnNotAttached once
    // the engine is gone.
    virtual IOReturn startClient();
    virtual IOReturn stopClient();

    // The client's Float32 buffer for `audioStream` (its address in this process, `bytes`
    // long), one per stream and buffer set. kIOReturnBadArgument for a null stream, a stream
    // of another engine, a null buffer or a repeated registration.
    virtual IOReturn registerBuffer64(IOAudioStream* audioStream, mach_vm_address_t sourceBuffer,
                                      UInt32 bufSizeInBytes, UInt32 bufferSetID);
    // kIOReturnNotFound when no such buffer is registered.
    virtual IOReturn unregisterBuffer64(mach_vm_address_t sourceBuffer, UInt32 bufferSetID);

    // One I/O cycle of `numSampleFrames` frames from engine frame `firstSampleFrame` for every
    // registered buffer of buffer set `bufferSetID`: input converts into the buffers; output
    // runs the erase head, then adds the buffers into the mix buffers and clips them.
    // kIOReturnNotReady when the engine's fence is closed (nothing is touched), kIOReturnOffline
    // while the client is not active; otherwise the first stream's failure, if any.
    virtual IOReturn performClientIO(UInt32 firstSampleFrame, bool inputIO, UInt32 numSampleFrames,
                                     UInt32 bufferSetID = 0);

    // The engine's notifications; the handler (set by the audio system) hears them.
    virtual void sendNotification(UInt32 notificationType);
    virtual void sendFormatChangeNotification(IOAudioStream* audioStream);
    using NotificationHandler = std::function<void(UInt32 notificationType, IOAudioStream*)>;
    void setNotificationHandler(NotificationHandler handler);

    // The engine went away (its stop): buffers and engine are dropped; the handler hears a
    // stopped notification. Work loop.
    void engineGone();

    // ^IOUserClient: stops the client's I/O, drops its buffers, leaves the engine and gives up
    // its reference to it.
    IOReturn clientClose() override;

protected:
    void free() override;

    IOAudioEngine* audioEngine = nullptr;

private:
    // Gate actions: the gate's owner is the engine; `client` is this client.
    static IOReturn StartAction(OSObject* owner, void* client, void*, void*, void*);
    static IOReturn StopAction(OSObject* owner, void* client, void*, void*, void*);
    static IOReturn RegisterAction(OSObject* owner, void* client, void* buffer, void*, void*);
    static IOReturn UnregisterAction(OSObject* owner, void* client, void* address, void* setID,
                                     void*);
    IOReturn runGated(IOReturn (*action)(OSObject*, void*, void*, void*, void*),
                      void* arg1 = nullptr, void* arg2 = nullptr);
    void dropBuffers();

    std::vector<std::unique_ptr<IOAudioClientBuffer>> buffers_;
    NotificationHandler handler_;
    bool active_ = false;
};
