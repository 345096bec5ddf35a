/*
 * Connects one client to an audio engine: it registers the client's sample buffers with the
 * engine's streams, starts and stops its I/O, runs that I/O and passes notifications to a handler.
 * Start, stop, register and unregister go through runGated, which runs a static action behind the
 * engine's command gate with this client as first argument. performClientIO takes no gate; it
 * checks active_ and works between the engine's beginClientIO and endClientIO. A client therefore
 * registers buffers and starts before its I/O moves samples. The connection ends from either side,
 * through clientClose or engineGone, and both take the buffers off their streams before giving up
 * the engine reference.
 */
#include "platform/audio/IOAudioEngineUserClient.h"

#include "platform/audio/IOAudioEngine.h"
#include "platform/kernel/IOCommandGate.h"

#include <algorithm>

OSDefineMetaClassAndStructors(IOAudioEngineUserClient, IOUserClient)

    IOAudioEngineUserClient* IOAudioEngineUserClient::withAudioEngine(IOAudioEngine* engine,
                                                                      task_t clientTask,
                                                                      void* securityToken,
                                                                      UInt32 type,
                                                                      OSDictionary* properties) {
    // The new object's reference passes to the caller. If initialisation fails it is released here
    // and null is returned.
    auto* client = OSTypeAlloc(IOAudioEngineUserClient);
    if (client != nullptr &&
        !client->initWithAudioEngine(engine, clientTask, securityToken, type, properties)) {
        client->release();
        return nullptr;
    }
    return client;
}

bool IOAudioEngineUserClient::initWithAudioEngine(IOAudioEngine* engine, task_t clientTask,
                                                  void* securityToken, UInt32 type,
                                                  OSDictionary* properties) {
    if (engine == nullptr || !initWithTask(clientTask, securityToken, type, properties)) {
        return false;
    }
    // Taken only after the base class has initialised, so audioEngine is set exactly when a
    // reference is held, and free can rely on that.
    engine->retain();
    audioEngine = engine;
    return true;
}

void IOAudioEngineUserClient::free() {
    // The buffers go before the engine: they point to streams without retaining them, while the
    // engine holds references to its streams.
    dropBuffers();
    OSSafeReleaseNULL(audioEngine);
    IOUserClient::free();
}

IOReturn IOAudioEngineUserClient::runGated(IOReturn (*action)(OSObject*, void*, void*, void*,
                                                              void*),
                                           void* arg1, void* arg2) {
    if (audioEngine == nullptr || audioEngine->getCommandGate() == nullptr) {
        return kIOReturnNotAttached;
    }
    // The engine may go while the gate is waited for; keep both alive across it.
    retain();
    // The local copy is needed because engineGone may set the member to null before the action
    // returns; the release below must reach the engine that was retained.
    IOAudioEngine* engine = audioEngine;
    engine->retain();
    // The gate hands its owner (the engine) to the action; the client travels as its first
    // argument.
    const IOReturn result = engine->getCommandGate()->runAction(action, this, arg1, arg2);
    engine->release();
    release();
    return result;
}

IOReturn IOAudioEngineUserClient::StartAction(OSObject*, void* client, void*, void*, void*) {
    auto* self = static_cast<IOAudioEngineUserClient*>(client);
    // Checked again behind the gate, since engineGone may have run after runGated made its own
    // check.
    if (self->audioEngine == nullptr) {
        return kIOReturnNotAttached;
    }
    // A repeated start must not reach the engine, which counts active clients to decide when to
    // start and stop the hardware.
    if (self->active_) {
        return kIOReturnSuccess;
    }
    const IOReturn result = self->audioEngine->startClient(self);
    // After a failed start the client stays inactive, so it may try again, and a stop does not
    // take away a count that was never added.
    self->active_ = result == kIOReturnSuccess;
    return result;
}

IOReturn IOAudioEngineUserClient::StopAction(OSObject*, void* client, void*, void*, void*) {
    auto* self = static_cast<IOAudioEngineUserClient*>(client);
    if (self->audioEngine == nullptr) {
        return kIOReturnNotAttached;
    }
    if (!self->active_) {
        return kIOReturnSuccess;
    }
    // Cleared before the engine is told, so performClientIO already answers kIOReturnOffline, and
    // the client counts as stopped even when stopClient returns an error.
    self->active_ = false;
    return self->audioEngine->stopClient(self);
}

IOReturn IOAudioEngineUserClient::RegisterAction(OSObject*, void* client, void* buffer, void*,
                                                 void*) {
    auto* self = static_cast<IOAudioEngineUserClient*>(client);
    auto* record = static_cast<IOAudioClientBuffer*>(buffer);
    if (self->audioEngine == nullptr) {
        return kIOReturnNotAttached;
    }
    const auto& streams = self->audioEngine->audioStreams();
    // The stream must still be listed when the gate is held, as detachAudioStreams may have
    // emptied the list in the meantime.
    if (std::find(streams.begin(), streams.end(), record->audioStream) == streams.end()) {
        return kIOReturnBadArgument;
    }
    // Within one set a stream takes one buffer and an address serves one stream. If set 1 holds
    // stream A at 0x1000, then A at 0x2000 and B at 0x1000 are both refused, but A at 0x1000 in
    // set 2 passes. This also makes address and set enough for UnregisterAction to find a single
    // record.
    for (const auto& existing : self->buffers_) {
        if (existing->bufferSetID == record->bufferSetID &&
            (existing->audioStream == record->audioStream ||
             existing->samples == record->samples)) {
            return kIOReturnBadArgument;
        }
    }
    // The incoming record lives on the stack of registerBuffer64, while the stream is given a
    // pointer that must outlast the call. The heap copy also keeps its address when buffers_
    // grows. If addClient fails, the copy is destroyed on return.
    auto owned = std::make_unique<IOAudioClientBuffer>(*record);
    const IOReturn result = owned->audioStream->addClient(owned.get());
    if (result == kIOReturnSuccess) {
        self->buffers_.push_back(std::move(owned));
    }
    return result;
}

IOReturn IOAudioEngineUserClient::UnregisterAction(OSObject*, void* client, void* address,
                                                   void* setID, void*) {
    auto* self = static_cast<IOAudioEngineUserClient*>(client);
    const auto samples = static_cast<float*>(address);
    // The set ID travels in the pointer argument itself; it is a number to cast back, never an
    // address to read.
    const auto set = static_cast<UInt32>(reinterpret_cast<uintptr_t>(setID));
    const auto it = std::find_if(self->buffers_.begin(), self->buffers_.end(),
                                 [&](const std::unique_ptr<IOAudioClientBuffer>& b) {
                                     return b->samples == samples && b->bufferSetID == set;
                                 });
    if (it == self->buffers_.end()) {
        return kIOReturnNotFound;
    }
    (*it)->audioStream->removeClient(it->get());
    // Erasing destroys the record, so the stream has to let go of it first.
    self->buffers_.erase(it);
    return kIOReturnSuccess;
}

IOReturn IOAudioEngineUserClient::startClient() {
    return runGated(StartAction);
}

IOReturn IOAudioEngineUserClient::stopClient() {
    return runGated(StopAction);
}

IOReturn IOAudioEngineUserClient::registerBuffer64(IOAudioStream* audioStream,
                                                   mach_vm_address_t sourceBuffer,
                                                   UInt32 bufSizeInBytes, UInt32 bufferSetID) {
    // With the engine gone audioEngine is null, so a stream that still names an engine is refused
    // here as well.
    if (audioStream == nullptr || sourceBuffer == 0 || bufSizeInBytes == 0 ||
        audioStream->getAudioEngine() != audioEngine) {
        return kIOReturnBadArgument;
    }
    IOAudioClientBuffer record{this, audioStream,
                               reinterpret_cast<float*>(static_cast<uintptr_t>(sourceBuffer)),
                               bufSizeInBytes, bufferSetID};
    // A pointer to the local record is enough, because the gate runs the action before it returns
    // and RegisterAction makes its own copy.
    return runGated(RegisterAction, &record);
}

IOReturn IOAudioEngineUserClient::unregisterBuffer64(mach_vm_address_t sourceBuffer,
                                                     UInt32 bufferSetID) {
    return runGated(UnregisterAction, reinterpret_cast<void*>(static_cast<uintptr_t>(sourceBuffer)),
                    reinterpret_cast<void*>(static_cast<uintptr_t>(bufferSetID)));
}

IOReturn IOAudioEngineUserClient::performClientIO(UInt32 firstSampleFrame, bool inputIO,
                                                  UInt32 numSampleFrames, UInt32 bufferSetID) {
    if (audioEngine == nullptr) {
        return kIOReturnNotAttached;
    }
    // The codes tell the caller why no samples moved: kIOReturnNotAttached when the engine is
    // gone, kIOReturnOffline when this client is not started, kIOReturnNotReady when the engine's
    // fence is closed.
    if (!active_) {
        return kIOReturnOffline;
    }
    // A false answer must not be followed by endClientIO. After a true one there must be no early
    // return before it, or closing the fence would wait for I/O that never ends.
    if (!audioEngine->beginClientIO()) {
        return kIOReturnNotReady;
    }
    // Old output frames are cleared before this client's samples are processed. When several
    // clients write at the same engine position, the first call moves the erase head and the later
    // ones find nothing to do.
    if (!inputIO) {
        audioEngine->performErase();
    }
    const IOAudioStreamDirection direction =
        inputIO ? kIOAudioStreamDirectionInput : kIOAudioStreamDirectionOutput;
    IOReturn result = kIOReturnSuccess;
    for (const auto& buffer : buffers_) {
        IOAudioStream* stream = buffer->audioStream;
        // One call serves a single set and direction; buffers of other sets, and streams that are
        // unavailable or have no formats, are passed over without an error.
        if (buffer->bufferSetID != bufferSetID || stream->getDirection() != direction ||
            !stream->getStreamAvailable() || stream->getNumAvailableFormats() == 0) {
            continue;
        }
        const IOReturn one =
            inputIO ? stream->readInputSamples(buffer.get(), firstSampleFrame, numSampleFrames)
                    : stream->processOutputSamples(buffer.get(), firstSampleFrame, numSampleFrames);
        // The first failure is kept and the remaining buffers are still served: success,
        // kIOReturnUnsupported, kIOReturnError gives kIOReturnUnsupported.
        if (one != kIOReturnSuccess && result == kIOReturnSuccess) {
            result = one;
        }
    }
    audioEngine->endClientIO();
    return result;
}

void IOAudioEngineUserClient::sendNotification(UInt32 notificationType) {
    if (handler_) {
        handler_(notificationType, nullptr);
    }
}

void IOAudioEngineUserClient::sendFormatChangeNotification(IOAudioStream* audioStream) {
    if (handler_) {
        handler_(kIOAudioStreamFormatChangeNotification, audioStream);
    }
}

void IOAudioEngineUserClient::setNotificationHandler(NotificationHandler handler) {
    handler_ = std::move(handler);
}

void IOAudioEngineUserClient::dropBuffers() {
    for (const auto& buffer : buffers_) {
        // Each stream was given a raw pointer to the record, so all are withdrawn before clear
        // destroys the records.
        buffer->audioStream->removeClient(buffer.get());
    }
    buffers_.clear();
}

void IOAudioEngineUserClient::engineGone() {
    dropBuffers();
    // Set directly, without calling the engine's stopClient, since the engine itself is ending the
    // connection.
    active_ = false;
    OSSafeReleaseNULL(audioEngine);
    // Called last, so the handler finds the client already detached: a start from inside it
    // answers kIOReturnNotAttached.
    if (handler_) {
        handler_(kIOAudioEngineStoppedNotification, nullptr);
    }
}

IOReturn IOAudioEngineUserClient::clientClose() {
    if (audioEngine != nullptr) {
        stopClient();
    }
    // Tested anew because engineGone may have run since the stop; in that case the buffers are
    // already dropped.
    if (audioEngine != nullptr && audioEngine->getCommandGate() != nullptr) {
        runGated([](OSObject*, void* client, void*, void*, void*) -> IOReturn {
            auto* self = static_cast<IOAudioEngineUserClient*>(client);
            if (self->audioEngine != nullptr) {
                // The buffers leave their streams before clientClosed makes the engine remove this
                // client.
                self->dropBuffers();
                self->audioEngine->clientClosed(self);
            }
            return kIOReturnSuccess;
        });
    }
    // Kept until the gated steps are over, so notifications sent during them still arrive.
    handler_ = nullptr;
    IOService* provider = getProvider();
    // The provider is null when the client was never attached or has already been detached, and
    // then there is nothing to undo.
    if (provider != nullptr) {
        stop(provider);
        detach(provider);
    }
    // Closed for good: whoever still holds the client must not keep the engine alive.
    OSSafeReleaseNULL(audioEngine);
    return kIOReturnSuccess;
}
