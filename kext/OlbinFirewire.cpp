// The bus manager's life cycle: start (initHardware) with its defaults, the shared areas, the
// two timers, the audio engine's creation and the outside daemon's poke; stop and free.
#include "kext/OlbinFirewire.h"

#include "kext/OlbinFirewireAudioEngine.h"
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOTimerEventSource.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/KernelSocket.h"
#include "platform/kernel/OSAtomic.h"
#include "platform/kernel/OSSet.h"
#include "shared/version_word.h"

#include <cstring>

using namespace pelm::vorl;

// Set by initHardware once the base class has started, and cleared in free by the instance it
// points to.
OlbinFirewire* gpOlbinFirewire = nullptr;
// Swapped from 0 to 1 by initHardware, so only one instance can hold the claim.
uint32_t sMainInterfaceSelected = 0;
volatile uint8_t gSAOlbinFirewire = 0;
uint32_t gCACOlbinFirewire = 0;
uint32_t gNATWFOlbinFirewire = 0;
uint32_t gMLNROlbinFirewire = 0;

OSDefineMetaClassAndStructors(OlbinFirewire, IOAudioDevice)

    namespace {

    constexpr const char kProductName[] = "Olbin Firewire IO";
    constexpr uint32_t kTransportType1394 = 0x31333934; // '1394'
    constexpr uint32_t kDefaultClockCaps = 0x7F;
    constexpr uint32_t kDefaultSyncCaps = 0x10FF;
    // Alignment of the shared areas; memory is mapped to clients in whole pages.
    constexpr uint32_t kPageBytes = 4096;

#if defined(__x86_64__)
    constexpr const char kArchitecture[] = "x86_64";
#elif defined(__aarch64__)
    constexpr const char kArchitecture[] = "arm64";
#else
    constexpr const char kArchitecture[] = "unknown";
#endif

} // namespace

bool OlbinFirewire::init(OSDictionary* properties) {
    return IOAudioDevice::init(properties);
}

// Must cope with an object whose initHardware stopped halfway, hence the null tests. Timers leave
// the work loop before they are released, and the base class is freed last because the steps above
// still use this object.
void OlbinFirewire::free() {
    // An instance that was refused at start must not erase the pointer to the active one.
    if (gpOlbinFirewire == this) {
        gpOlbinFirewire = nullptr;
    }
    IOWorkLoop* loop = getWorkLoop();
    if (watchdog_timer != nullptr) {
        if (loop != nullptr) {
            // The loop holds its own reference to the timer, so the release alone would leave it
            // attached with a callback into this object.
            loop->removeEventSource(watchdog_timer);
        }
        OSSafeReleaseNULL(watchdog_timer);
    }
    if (notification_timer != nullptr) {
        if (loop != nullptr) {
            loop->removeEventSource(notification_timer);
        }
        OSSafeReleaseNULL(notification_timer);
    }
    OSSafeReleaseNULL(user_clients);
    // Both pointers lead into memory owned by the descriptors released below. With them null,
    // SetInterfaceReady does nothing and InterfaceReady returns 0.
    interface_ready = nullptr;
    midi_area = nullptr;
    OSSafeReleaseNULL(interface_ready_memory);
    OSSafeReleaseNULL(midi_area_memory);
    IOAudioDevice::free();
}

// Quiets both timers before the base class stops: cancelling drops a pending timeout, disabling
// keeps the action from being called. The timers themselves stay on the loop until free.
void OlbinFirewire::stop(IOService* provider) {
    if (watchdog_timer != nullptr) {
        watchdog_timer->cancelTimeout();
        watchdog_timer->disable();
    }
    if (notification_timer != nullptr) {
        notification_timer->cancelTimeout();
        notification_timer->disable();
    }
    IOAudioDevice::stop(provider);
}

void OlbinFirewire::detach(IOService* provider) {
    IOAudioDevice::detach(provider);
}

// Passes only the type on to clients; the sender and the argument are dropped, and the result is
// success whatever the clients answer.
IOReturn OlbinFirewire::message(uint32_t type, IOService*, void*) {
    messageClients(type, nullptr);
    return kIOReturnSuccess;
}

// Creates both areas and maps them for the driver. On failure it returns false and leaves whatever
// was created in the members, where free releases it.
bool OlbinFirewire::AllocateSharedAreas() {
    midi_area_memory = IOBufferMemoryDescriptor::inTaskWithOptions(
        kernel_task, kIODirectionInOut | kIOMemoryKernelUserShared, kMidiAreaBytes, kPageBytes);
    // Data of the ready word only flows out to clients: they get it read-only (memory type 1),
    // while the driver keeps writing through its own mapping.
    interface_ready_memory = IOBufferMemoryDescriptor::inTaskWithOptions(
        kernel_task, kIODirectionOut | kIOMemoryKernelUserShared, sizeof(uint32_t), kPageBytes);
    if (midi_area_memory == nullptr || interface_ready_memory == nullptr) {
        return false;
    }
    midi_area = static_cast<uint8_t*>(midi_area_memory->getBytesNoCopy());
    interface_ready = static_cast<uint32_t*>(interface_ready_memory->getBytesNoCopy());
    if (midi_area == nullptr || interface_ready == nullptr) {
        return false;
    }
    // The contents are set before initHardware registers the service, so clients that find the
    // driver through it do not see leftover bytes.
    std::memset(midi_area, 0, kMidiAreaBytes);
    *interface_ready = 0;
    return true;
}

// Brings the driver up in a fixed order: claim, base class, shared memory, defaults, timers and
// finally publication. A false return leaves the objects made so far in their members for free to
// release.
bool OlbinFirewire::initHardware(IOService* provider) {
    char version[kVersionTextBytes];
    format_version_word(kDriverVersionWord, version, sizeof(version));
    IOLog("%s - %s (%s) %s %s\n", kProductName, version, kArchitecture, __DATE__, __TIME__);

    // The test and the claim are one atomic step, so of two instances starting together only one
    // sees 0 and goes on.
    if (!OSCompareAndSwap(0, 1, &sMainInterfaceSelected)) {
        IOLog("OlbinFirewire::initHardware: another bus manager is active\n");
        return false;
    }
    if (!IOAudioDevice::initHardware(provider)) {
        return false;
    }
    gpOlbinFirewire = this;
    gSAOlbinFirewire = 0;
    gCACOlbinFirewire = 0;
    release_writes = 1;

    // The capacity is only a starting size; the set grows when more clients are added.
    user_clients = OSSet::withCapacity(1);
    if (user_clients == nullptr || !AllocateSharedAreas()) {
        return false;
    }

    devices_started = 0;
    SetInterfaceReady(0);
    device_count = 0;
    std::memset(slots, 0, sizeof(slots));
    std::memset(slot_removed, 0, sizeof(slot_removed));
    std::memset(slot_suspended, 0, sizeof(slot_suspended));
    std::memset(last_clock_setting, 0, sizeof(last_clock_setting));
    // Starts as the identity, slot 0 first, so every slot appears exactly once in the order.
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        slot_order[i] = i;
    }
    std::memset(&nickname_table, 0, sizeof(nickname_table));
    std::memset(&disabled_devices, 0, sizeof(disabled_devices));
    ClearStreamTables();

    clock_caps = kDefaultClockCaps;
    sync_caps = kDefaultSyncCaps;
    std::memset(sync_names, 0, sizeof(sync_names));
    for (uint32_t i = 0; i < kSyncCount; ++i) {
        // Copies at most one byte less than the field holds. The memset above has zeroed the rest,
        // so even a name that is cut short stays terminated.
        std::strncpy(sync_names[i], kDefaultSyncNames[i], ::kSyncNameBytes - 1);
    }

    // Rate and clock must describe the same table entry, so the rate is looked up by the default
    // clock rather than written as a number of its own.
    requested_rate = kClockRatesHz[kDefaultClock];
    requested_clock = kDefaultClock;
    requested_sync = kDefaultSync;
    op_mode = kDefaultOpMode;
    requested_master = kNoGuid64;
    master_bus_controller_id = kNoGuid64;
    reported_latency_input = 0;
    reported_latency_output = 0;
    master_input_latency = 0;
    master_output_latency = 0;

    AdoptRequestedStreaming();
    master_slot = 0;
    engine = nullptr;
    engine_running = 0;
    engine_was_running = 0;
    midi_client_registered = 0;

    setDeviceName("VORL Device");
    setDeviceShortName("VORL");
    setManufacturerName("Hollenwerk");
    setDeviceTransportType(kTransportType1394);
    setConfigurationApplicationBundle("OlbinFirewireCpl");

    tx_errors = 0;
    rx_errors = 0;
    sequence_errors = 0;
    restart_requests = 0;
    restart_requests_seen = 0;
    settle_ticks_left = 0;
    restart_in_progress = 0;
    poke_daemon = 0;
    settings_needed = 1;

    IOWorkLoop* loop = getWorkLoop();
    watchdog_timer = IOTimerEventSource::timerEventSource(this, &OlbinFirewire::TimerFired);
    // The loop is tested before it is used, and this one test also covers its use for the
    // notification timer below.
    if (loop == nullptr || watchdog_timer == nullptr ||
        loop->addEventSource(watchdog_timer) != kIOReturnSuccess) {
        IOLog("OlbinFirewire::initHardware: no watchdog timer\n");
        return false;
    }
    // Only the period is stored here. Putting a timer on the loop does not start it; it fires
    // after a timeout has been set.
    watchdog_period_us = kWatchdogPeriodUs;
    // Done before the notification timer is created, so its callback cannot run on a ring that has
    // not been reset.
    ResetNotificationRing();
    notification_timer =
        IOTimerEventSource::timerEventSource(this, &OlbinFirewire::NotificationTimerFired);
    if (notification_timer == nullptr ||
        loop->addEventSource(notification_timer) != kIOReturnSuccess) {
        IOLog("OlbinFirewire::initHardware: no notification timer\n");
        return false;
    }

    // Registration makes the driver visible to clients, so it follows all of the setup above. The
    // daemon is poked last and can then find the service already registered.
    registerService();
    TriggerLaunchDaemon();
    return true;
}

IOReturn OlbinFirewire::activateAudioEngine(IOAudioEngine* audioEngine, bool setDefault) {
    const IOReturn result = IOAudioDevice::activateAudioEngine(audioEngine, setDefault);
    if (result != kIOReturnSuccess) {
        IOLog("OlbinFirewire::activateAudioEngine failed: %s\n", IOReturnName(result));
    }
    return result;
}

void OlbinFirewire::deactivateAllAudioEngines() {
    IOAudioDevice::deactivateAllAudioEngines();
    // `engine` borrowed the reference the audio device just dropped.
    engine = nullptr;
}

IOReturn OlbinFirewire::audioEngineStarting() {
    return IOAudioDevice::audioEngineStarting();
}

IOReturn OlbinFirewire::audioEngineStopped() {
    return IOAudioDevice::audioEngineStopped();
}

// Returns true only when the new engine is active, and `engine` is null after any failure. Callers
// can therefore test either one.
bool OlbinFirewire::createAudioEngine() {
    if (engine != nullptr) {
        IOLog("OlbinFirewire::createAudioEngine: replacing the existing engine\n");
    }
    OlbinFirewireAudioEngine* created = OSTypeAlloc(OlbinFirewireAudioEngine);
    if (created == nullptr || !created->init(nullptr, this)) {
        // Reached with a null pointer when the allocation failed, which the macro accepts, or with
        // an engine whose init failed and whose only reference is dropped here.
        OSSafeRelease(created);
        engine = nullptr;
        return false;
    }
    // The audio device keeps its own reference once the engine is active; `engine` borrows it.
    // A refused engine has no other reference and goes with the release.
    const bool activated = activateAudioEngine(created, true) == kIOReturnSuccess;
    created->release();
    engine = activated ? created : nullptr;
    return activated;
}

// The connection itself is the signal: nothing is sent, and the socket is closed straight away.
// Errors are only logged, so the driver starts even when nobody is listening.
void OlbinFirewire::TriggerLaunchDaemon() {
    socket_t so = nullptr;
    errno_t error = sock_socket(PF_LOCAL, SOCK_STREAM, 0, nullptr, nullptr, &so);
    if (error != 0) {
        IOLog("OlbinFirewire::TriggerLaunchDaemon: no socket (%d)\n", error);
        return;
    }
    kern_sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    const size_t length = std::strlen(kLaunchDaemonSocketPath);
    // The two extra bytes are the length and family fields in front of the path, so a path of 20
    // characters gives 22. The terminator is not counted.
    address.sun_len = static_cast<uint8_t>(length + 2);
    address.sun_family = AF_LOCAL;
    // Copies without a bounds check, so the path must be shorter than sun_path; the terminating
    // zero comes from the memset.
    std::memcpy(address.sun_path, kLaunchDaemonSocketPath, length);
    error = sock_connect(so, reinterpret_cast<const kern_sockaddr*>(&address), 0);
    if (error != 0) {
        IOLog("OlbinFirewire::TriggerLaunchDaemon: connect failed (%d)\n", error);
    }
    // Runs after a failed connect as well, since the socket exists either way.
    sock_close(so);
}

void OlbinFirewire::SetInterfaceReady(uint32_t value) {
    if (interface_ready != nullptr) {
        // Clients can read the word through their own mapping at any moment, so the store is
        // atomic and they never see half a value. Relaxed order promises nothing about other data
        // written around it.
        __atomic_store_n(interface_ready, value, __ATOMIC_RELAXED);
    }
}

uint32_t OlbinFirewire::InterfaceReady() const {
    // Without a shared area the answer is 0, the same value initHardware starts with.
    return interface_ready == nullptr ? 0 : __atomic_load_n(interface_ready, __ATOMIC_RELAXED);
}

void OlbinFirewire::ClearStreamTables() {
    send_stream_count = 0;
    recv_stream_count = 0;
    // Resets every entry, not just those the counts covered, so no old stream data shows up when
    // the counts grow again.
    for (uint32_t i = 0; i < kMaxStreams; ++i) {
        send_streams[i] = _VORL_STREAM_STRUCT{};
        recv_streams[i] = _VORL_STREAM_STRUCT{};
    }
}
