// IOAudioEngine: life, state, the I/O fence, clients, configuration changes and notifications.
#include "platform/audio/IOAudioEngine.h"

#include "platform/audio/IOAudioControl.h"
#include "platform/audio/IOAudioDevice.h"
#include "platform/audio/IOAudioEngineUserClient.h"
#include "platform/audio/IOAudioStream.h"
#include "platform/kernel/IOCommandGate.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/KernelAssert.h"

#include <algorithm>

OSDefineMetaClassAndStructors(IOAudioEngine, IOService)

    namespace {

    // Runs on the command gate, whose owner is the engine that start passed when creating it; the
    // cast turns a wrong owner into a bad-argument result. Going through the gate keeps this
    // change to userClients_ in step with other work on the loop.
    IOReturn AddUserClientAction(OSObject * owner, void* client, void*, void*, void*) {
        auto* engine = OSDynamicCast(IOAudioEngine, owner);
        return engine != nullptr
                   ? engine->addUserClient(static_cast<IOAudioEngineUserClient*>(client))
                   : kIOReturnBadArgument;
    }

} // namespace

bool IOAudioEngine::init(OSDictionary* properties) {
    if (!IOService::init(properties)) {
        return false;
    }
    state = kIOAudioEngineStopped;
    status.fVersion = kIOAudioEngineCurrentStatusStructVersion;
    return true;
}

bool IOAudioEngine::start(IOService* provider) {
    if (!IOService::start(provider)) {
        return false;
    }
    // Set before getWorkLoop is asked, which then answers with the device's loop, so engine and
    // device are serialised together. A provider that is not an IOAudioDevice leaves this null and
    // the base class's loop is used.
    audioDevice = OSDynamicCast(IOAudioDevice, provider);
    IOWorkLoop* loop = getWorkLoop();
    // Without a loop the start still goes on, but commandGate stays null and newUserClient then
    // answers kIOReturnNotReady. A gate that cannot be added is released and nulled, so a later
    // start creates a fresh one.
    if (commandGate == nullptr && loop != nullptr) {
        commandGate = IOCommandGate::commandGate(this);
        if (commandGate == nullptr || loop->addEventSource(commandGate) != kIOReturnSuccess) {
            OSSafeReleaseNULL(commandGate);
            return false;
        }
    }
    return initHardware(provider);
}

void IOAudioEngine::stop(IOService* provider) {
    // The hardware stops first, while the clients are still listed to hear the stopped
    // notification and audioDevice is still set to be told. audioDevice is cleared last, because
    // getWorkLoop depends on it.
    stopAudioEngine();
    detachUserClients();
    detachAudioStreams();
    for (IOAudioControl* control : controls_) {
        control->release();
    }
    controls_.clear();
    if (commandGate != nullptr) {
        if (IOWorkLoop* loop = commandGate->getWorkLoop()) {
            loop->removeEventSource(commandGate);
        }
        OSSafeReleaseNULL(commandGate);
    }
    IOService::stop(provider);
    audioDevice = nullptr;
}

// Repeats the release steps for an engine that was not stopped. After stop the client and control
// lists are empty and the gate is null, so those are not released twice.
void IOAudioEngine::free() {
    detachUserClients();
    detachAudioStreams();
    for (IOAudioControl* control : controls_) {
        control->release();
    }
    controls_.clear();
    OSSafeReleaseNULL(commandGate);
    IOService::free();
}

bool IOAudioEngine::initHardware(IOService*) {
    return true;
}

IOWorkLoop* IOAudioEngine::getWorkLoop() const {
    return audioDevice != nullptr ? audioDevice->getWorkLoop() : IOService::getWorkLoop();
}

void IOAudioEngine::setDescription(const char* description) {
    description_ = description != nullptr ? description : "";
    setProperty("IOAudioEngineDescription", description_.c_str());
}

IOAudioEngineState IOAudioEngine::setState(IOAudioEngineState newState) {
    const IOAudioEngineState old = state;
    state = newState;
    return old;
}

// --- The I/O fence ---------------------------------------------------------------------------
// The audio I/O context enters with beginClientIO (count first, then look at the flag) and the
// work loop closes with closeIOFence (flag first, then wait for the count): whichever order the
// two take, either the I/O sees the fence closed or the close sees the I/O and waits for it.

bool IOAudioEngine::beginClientIO() {
    // A refused entry takes back its own count, so endClientIO must follow only a true result; an
    // extra call would make the count too low and could hide another I/O still inside.
    ioInProgress_.fetch_add(1, std::memory_order_seq_cst);
    if (!ioEnabled_.load(std::memory_order_seq_cst)) {
        ioInProgress_.fetch_sub(1, std::memory_order_seq_cst);
        return false;
    }
    return true;
}

void IOAudioEngine::endClientIO() {
    ioInProgress_.fetch_sub(1, std::memory_order_seq_cst);
}

void IOAudioEngine::openIOFence() {
    ioEnabled_.store(true, std::memory_order_seq_cst);
}

void IOAudioEngine::closeIOFence() {
    ioEnabled_.store(false, std::memory_order_seq_cst);
    // The audio I/O context runs as inline events of the scheduler and the work loop on a
    // simulated thread; the scheduler runs one of them at a time, so no I/O can be inside now.
    OLBIN_KERNEL_CHECK(ioInProgress_.load(std::memory_order_seq_cst) == 0,
                       "audio I/O still running while the engine's fence closes");
}

// --- State -----------------------------------------------------------------------------------

IOReturn IOAudioEngine::startHardware() {
    // Status and sample buffers are reset before the hardware starts, so that neither carries over
    // from the last run. The fence opens last, once the start has succeeded; on failure it is not
    // opened and the state stays what it was, stopped or paused.
    resetStatusBuffer();
    clearAllSampleBuffers();
    const IOReturn result = performAudioEngineStart();
    if (result != kIOReturnSuccess) {
        return result;
    }
    setState(kIOAudioEngineRunning);
    openIOFence();
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::startAudioEngine() {
    if (state != kIOAudioEngineStopped) {
        return kIOReturnSuccess;
    }
    const IOReturn result = startHardware();
    if (result != kIOReturnSuccess) {
        return result;
    }
    if (audioDevice != nullptr) {
        audioDevice->audioEngineStarting();
    }
    sendNotification(kIOAudioEngineStartedNotification);
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::stopAudioEngine() {
    if (state == kIOAudioEngineStopped) {
        return kIOReturnSuccess;
    }
    closeIOFence();
    IOReturn result = kIOReturnSuccess;
    // pauseAudioEngine has already stopped the hardware of a paused engine, so a second
    // performAudioEngineStop is skipped. A failed hardware stop still ends in the stopped state
    // with the notification sent; only the result tells the caller.
    if (state != kIOAudioEnginePaused) {
        result = performAudioEngineStop();
    }
    setState(kIOAudioEngineStopped);
    if (audioDevice != nullptr) {
        audioDevice->audioEngineStopped();
    }
    sendNotification(kIOAudioEngineStoppedNotification);
    return result;
}

IOReturn IOAudioEngine::pauseAudioEngine() {
    if (state != kIOAudioEngineRunning && state != kIOAudioEngineResumed) {
        return kIOReturnSuccess;
    }
    closeIOFence();
    const IOReturn result = performAudioEngineStop();
    // The active client count is left alone and the device is not told, since the engine still
    // counts as started there. resumeAudioEngine reads the count to choose between running and
    // stopping.
    setState(kIOAudioEnginePaused);
    sendNotification(kIOAudioEnginePausedNotification);
    return result;
}

IOReturn IOAudioEngine::resumeAudioEngine() {
    if (state != kIOAudioEnginePaused) {
        return kIOReturnSuccess;
    }
    if (numActiveUserClients == 0) {
        // Every client left while paused: the engine ends stopped.
        setState(kIOAudioEngineStopped);
        if (audioDevice != nullptr) {
            audioDevice->audioEngineStopped();
        }
        sendNotification(kIOAudioEngineStoppedNotification);
        return kIOReturnSuccess;
    }
    // startHardware sets kIOAudioEngineRunning, so a resumed engine is in the same state as a
    // started one and only the notification differs. On failure the engine stays paused and can be
    // resumed again.
    const IOReturn result = startHardware();
    if (result != kIOReturnSuccess) {
        return result;
    }
    sendNotification(kIOAudioEngineResumedNotification);
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::performAudioEngineStart() {
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::performAudioEngineStop() {
    return kIOReturnSuccess;
}

// --- Configuration changes -------------------------------------------------------------------

void IOAudioEngine::beginConfigurationChange() {
    // This is a flag and not a depth: two begins followed by one complete send one change
    // notification and leave begunChanges_ 2 and completedChanges_ 1 higher.
    configurationChangeInProgress_ = true;
    ++begunChanges_;
}

void IOAudioEngine::completeConfigurationChange() {
    if (!configurationChangeInProgress_) {
        return;
    }
    configurationChangeInProgress_ = false;
    ++completedChanges_;
    sendNotification(kIOAudioEngineChangeNotification);
}

void IOAudioEngine::cancelConfigurationChange() {
    configurationChangeInProgress_ = false;
}

// --- Clients ---------------------------------------------------------------------------------

void IOAudioEngine::sendNotification(UInt32 notificationType) {
    // The loop walks a copy, so a client that leaves or joins during its notification cannot
    // invalidate the iterators; one that joins hears from the next notification on.
    const std::vector<IOAudioEngineUserClient*> clients = userClients_;
    for (IOAudioEngineUserClient* client : clients) {
        client->sendNotification(notificationType);
    }
}

void IOAudioEngine::sendFormatChangeNotification(IOAudioStream* audioStream) {
    const std::vector<IOAudioEngineUserClient*> clients = userClients_;
    for (IOAudioEngineUserClient* client : clients) {
        client->sendFormatChangeNotification(audioStream);
    }
}

IOReturn IOAudioEngine::newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                      OSDictionary* properties, IOUserClient** handler) {
    if (handler == nullptr) {
        return kIOReturnBadArgument;
    }
    *handler = nullptr;
    if (commandGate == nullptr) {
        return kIOReturnNotReady;
    }
    IOAudioEngineUserClient* client = nullptr;
    IOReturn result = properties != nullptr
                          ? createUserClient(owningTask, securityID, type, &client, properties)
                          : createUserClient(owningTask, securityID, type, &client);
    if (result != kIOReturnSuccess || client == nullptr) {
        return result != kIOReturnSuccess ? result : kIOReturnNoMemory;
    }
    // Each failure from here undoes just the steps already taken, in reverse: stop, detach,
    // release. On success the reference from creation goes to the caller through handler, while
    // addUserClient holds one of its own.
    if (!client->attach(this)) {
        client->release();
        return kIOReturnError;
    }
    if (!client->start(this)) {
        client->detach(this);
        client->release();
        return kIOReturnError;
    }
    result = commandGate->runAction(AddUserClientAction, client);
    if (result != kIOReturnSuccess) {
        client->stop(this);
        client->detach(this);
        client->release();
        return result;
    }
    *handler = client;
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                      IOUserClient** handler) {
    return newUserClient(owningTask, securityID, type, nullptr, handler);
}

IOReturn IOAudioEngine::createUserClient(task_t task, void* securityID, UInt32 type,
                                         IOAudioEngineUserClient** newUserClient) {
    return createUserClient(task, securityID, type, newUserClient, nullptr);
}

IOReturn IOAudioEngine::createUserClient(task_t task, void* securityID, UInt32 type,
                                         IOAudioEngineUserClient** newUserClient,
                                         OSDictionary* properties) {
    if (newUserClient == nullptr) {
        return kIOReturnBadArgument;
    }
    *newUserClient =
        IOAudioEngineUserClient::withAudioEngine(this, task, securityID, type, properties);
    return *newUserClient != nullptr ? kIOReturnSuccess : kIOReturnNoMemory;
}

IOReturn IOAudioEngine::addUserClient(IOAudioEngineUserClient* newUserClient) {
    if (newUserClient == nullptr) {
        return kIOReturnBadArgument;
    }
    // Adding a client twice keeps one entry and one reference, which matches the single release in
    // removeUserClient.
    if (std::find(userClients_.begin(), userClients_.end(), newUserClient) == userClients_.end()) {
        newUserClient->retain();
        userClients_.push_back(newUserClient);
    }
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::removeUserClient(IOAudioEngineUserClient* userClient) {
    const auto it = std::find(userClients_.begin(), userClients_.end(), userClient);
    if (it == userClients_.end()) {
        return kIOReturnNotFound;
    }
    // Erased before the release, which may free the client, so the list is left with no pointer to
    // it.
    userClients_.erase(it);
    userClient->release();
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::detachUserClients() {
    std::vector<IOAudioEngineUserClient*> clients;
    // Taking the whole list first means that a clientClosed or removeUserClient call made during
    // the teardown finds no entry and cannot release the same client a second time.
    clients.swap(userClients_);
    for (IOAudioEngineUserClient* client : clients) {
        client->engineGone();
        // A client opened on this engine is attached under it, and the link holds both ends:
        // left attached, client and engine would keep each other alive for good.
        if (client->getProvider() == this) {
            client->stop(this);
            client->detach(this);
        }
        client->release();
    }
    // Set straight to zero without stopping the hardware; stop therefore calls stopAudioEngine
    // before coming here.
    numActiveUserClients = 0;
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::startClient(IOAudioEngineUserClient* userClient) {
    if (userClient == nullptr) {
        return kIOReturnBadArgument;
    }
    return incrementActiveUserClients();
}

IOReturn IOAudioEngine::stopClient(IOAudioEngineUserClient* userClient) {
    if (userClient == nullptr) {
        return kIOReturnBadArgument;
    }
    return decrementActiveUserClients();
}

IOReturn IOAudioEngine::incrementActiveUserClients() {
    ++numActiveUserClients;
    // Only the step from 0 to 1 on a stopped engine starts it. A first client on a paused engine
    // is just counted, and the non-zero count makes resumeAudioEngine start the hardware.
    if (numActiveUserClients == 1 && state == kIOAudioEngineStopped) {
        const IOReturn result = startAudioEngine();
        if (result != kIOReturnSuccess) {
            // The failed client must not stay counted: with 1 left behind, the next client would
            // make it 2 and no start would be tried.
            --numActiveUserClients;
            return result;
        }
    }
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::decrementActiveUserClients() {
    if (numActiveUserClients == 0) {
        return kIOReturnError;
    }
    --numActiveUserClients;
    // With two active clients, the first to stop leaves 1 and the engine runs on; the second
    // leaves 0 and stops it.
    if (numActiveUserClients == 0 && state != kIOAudioEnginePaused) {
        // A paused engine stays paused: its resume ends it stopped.
        return stopAudioEngine();
    }
    return kIOReturnSuccess;
}

// Drops only the list's entry and its reference. The active count changes in stopClient, so a
// client that was started has to be stopped separately.
void IOAudioEngine::clientClosed(IOAudioEngineUserClient* client) {
    if (client == nullptr) {
        return;
    }
    removeUserClient(client);
}
