// OlbinFirewire: the driver's bus manager and the audio device the system shows.
//
// Exactly one instance is active per computer. It owns everything bus-wide: the five device
// slots, the requested and current clock settings, the nickname and disabled-device tables, the
// connected control clients, the interface-ready word, the 200 ms watchdog that debounces bus
// changes into one streaming restart, the notification timer that drains the devices'
// notification writes, and the one audio engine.
//
// Threads: everything runs gated on the manager's work loop (unit start/stop/suspend/resume
// actions, both timers, every control request) except the device-notification callback, which
// runs in the FireWire context and touches only what VorlInterfaceDevice.cpp lists.
//
// The implementation is split by job: OlbinFirewire.cpp (life cycle, engine, daemon poke),
// OlbinFirewireSlots.cpp (slots and clients), OlbinFirewireWatchdog.cpp (debounce),
// OlbinFirewireRestart.cpp (streaming restart), OlbinFirewireClock.cpp (its clock settlement),
// OlbinFirewireControl.cpp (clock and device-list control operations), OlbinFirewireTables.cpp
// (nickname and disabled tables), VorlInterfaceDevice.cpp (population, ownership,
// notifications).
#pragma once

#include "kext/VorlClockRecovery.h"
#include "kext/VorlDeviceRegisters.h"
#include "kext/VorlStreamStruct.h"
#include "platform/audio/IOAudioDevice.h"
#include "platform/firewire/IOFireWireFamilyCommon.h"
#include "shared/ioctl_records.h"
#include "shared/vorl_constants.h"
#include "shared/vorl_enums.h"

#include <cstdint>

class IOAudioEngine;
class IOBufferMemoryDescriptor;
class IOFWPseudoAddressSpace;
class IOTimerEventSource;
class OlbinFirewire;
class OlbinFirewireAudio;
class OlbinFirewireAudioEngine;
class OlbinFirewireUserClient;
class OSSet;

// Per-entry channel counts of a device's stream entry.
struct VORL_SEQUENCES {
    uint32_t audio;
    uint32_t midi;
};

// A transmitter entry of a device (a stream from the device to the host).
struct VORL_TX_STRUCT {
    uint32_t channel_number;
    VORL_SEQUENCES sequences;
    uint32_t tx_speed;
    char channel_names[vorl_regs::kMaxChannelsPerEntry][vorl_regs::kChannelNameBytes];
};

// A receiver entry of a device (a stream from the host to the device).
struct VORL_RX_STRUCT {
    VORL_SEQUENCES sequences;
    uint32_t channel_number;
    uint32_t first_sequence;
    char channel_names[vorl_regs::kMaxChannelsPerEntry][vorl_regs::kChannelNameBytes];
};

// 48-bit address on the local node where a device writes its notifications.
struct VORL_NOTIFY_ADDRESS {
    uint16_t node;
    uint16_t high;
    uint32_t low;
};

// One of the manager's five device slots. Written on the work loop; the notification callback
// reads `owner`, `unit`, `phy_id` and `generation` of the slot its address space belongs to.
struct VORL_DEVICE_STRUCT {
    uint32_t generation;      // bus generation of the last population; all ones when just taken
    OlbinFirewireAudio* unit; // null = free slot
    OlbinFirewire* owner;
    uint32_t state;     // DEVICE_STATE
    uint32_t populated; // 1 once the global section was read
    VORL_NOTIFY_ADDRESS notify_address;
    IOFWPseudoAddressSpace* notify_space; // owns notify_address; null when released
    uint32_t last_notification;           // DEVICE_NOTIFICATION, host order
    uint8_t phy_id;             // node id & 0x3F: the node field of every register command
    uint64_t bus_controller_id; // GUID of the local node of the unit's FireWire controller
    uint32_t tx_count;          // at most kMaxTransmitters
    VORL_TX_STRUCT tx[vorl_regs::kMaxTransmitters];
    uint32_t rx_count; // at most kMaxReceivers
    VORL_RX_STRUCT rx[vorl_regs::kMaxReceivers];
    uint32_t section_table[vorl_regs::kSectionTableQuadlets];
    vorl_regs::GLOBAL_SECTION global;
    uint64_t guid64;
    uint32_t midi_pacing_factor; // 8 for firmware above 0x010009FF, else 2
};

// One device notification on its way from the FireWire context to the work loop.
struct WRITE_NOTIFICATION {
    VORL_DEVICE_STRUCT* slot;
    uint32_t value; // as received, bus order
};

inline constexpr uint32_t kMaxDeviceSlots = pelm::vorl::kDeviceSlots;
inline constexpr uint32_t kNoSlot = kMaxDeviceSlots;
inline constexpr uint32_t kWatchdogPeriodUs = 200000;
inline constexpr int32_t kSettleTicks = 2;
inline constexpr uint32_t kMaxUserClients = 22;
inline constexpr uint32_t kNotificationRingSize = 1024;
inline constexpr uint32_t kNotificationDrainMax = 101;
inline constexpr uint32_t kStreamIdleLimit = 14;
// The restart's waits: up to 150 ms in 2 ms sleeps for the devices to confirm a clock selection,
// up to 1000 ms in 4 ms sleeps for the master to lock.
inline constexpr uint32_t kClockAcceptTimeoutMs = 150;
inline constexpr uint32_t kClockAcceptPollMs = 2;
inline constexpr uint32_t kLockTimeoutMs = 1000;
inline constexpr uint32_t kLockPollMs = 4;
// Restarts that retry a device's failed clock_setting write; the next failure gives the device
// state 6 and the bus settles without it.
inline constexpr uint32_t kClockWriteRetries = 2;
inline constexpr uint32_t kStreamEnableRetries = 2;
// StopStreaming waits at most this long (1 ms looks) for the group callbacks in progress.
inline constexpr uint32_t kCallbackWaitLimitMs = 1000;
// Streams whose callbacks outlived that wait, kept until a later stop or allocation frees them.
inline constexpr uint32_t kMaxRetainedStreams = 2 * kMaxStreams;
inline constexpr uint32_t kMidiAreaBytes = 1491200; // 160 DEVICE_MIDI_BUFFER of 9320 bytes
inline constexpr uint32_t kDeviceNameBytes = 64;
inline constexpr uint32_t kSyncNameBytes = pelm::vorl::kSyncNameBytes;
// settle_ticks while the last restart request has not settled the bus.
inline constexpr uint32_t kNotSettled = 0xFFFFFFFFu;
// A slot's generation before its first population.
inline constexpr uint32_t kNoGeneration = 0xFFFFFFFFu;

// Path whose connection makes the service manager launch the outside daemon.
inline constexpr const char kLaunchDaemonSocketPath[] =
    "/var/run/qz.hollenwerk.daemon.OlbinFirewire";

// Process-wide state of the driver. Each simulated computer loads its own copy of the driver
// module, so these are per computer.
extern OlbinFirewire* gpOlbinFirewire;    // the active manager, or null
extern uint32_t sMainInterfaceSelected;   // 0, then 1 for good once a manager became active
extern volatile uint8_t gSAOlbinFirewire; // streaming active, read by the stream callbacks
extern uint32_t gCACOlbinFirewire;        // stream callbacks in progress (atomic)
extern uint32_t gNATWFOlbinFirewire;      // devices yet to confirm the clock selection (atomic)
extern uint32_t gMLNROlbinFirewire;       // lock notifications from the master's slot (atomic)

// What a streaming restart came to. The watchdog sets the interface-ready word only for a
// settled bus.
enum VORL_RESTART_OUTCOME : uint32_t {
    // Streams rebuilt for the active devices, or for none when no device can stream.
    kRestartSettled = 0,
    // Ended early (a device in a bus reset, a clock write to retry) and requested another
    // restart; streaming stays stopped.
    kRestartRetry = 1,
};

// What the clock settlement of one restart came to.
enum VORL_CLOCK_OUTCOME : uint32_t {
    kClockApplied = 0,  // written to every active device, confirmations awaited
    kClockRetry = 1,    // a write failed; another restart was requested
    kClockNoDevice = 2, // no active device is left to write to
};

// Decisions of the clock settlement that the rest of the restart acts on.
struct VORL_CLOCK_PLAN {
    bool adjusted;      // a setting changed to fit the master: BUS_NOTIFICATION_CONFIG
    bool wait_for_lock; // the master's clock changed: wait for its lock
};

// Counters of device-notification writes the FireWire context refused, for the trace and tests.
struct VORL_NOTIFICATION_STATS {
    uint32_t dropped_ring_full; // the ring held kNotificationRingSize - 1 unread entries
    uint32_t foreign_writes;    // from another node or another generation than the slot's
};
extern VORL_NOTIFICATION_STATS gNotificationStats;

class OlbinFirewire : public IOAudioDevice {
    OSDeclareDefaultStructors(OlbinFirewire)

public:
    // ^OSObject / IOService / IOAudioDevice. IOKit calls these on the manager's own threads.
    bool init(OSDictionary* properties) override;
    void free() override;
    void stop(IOService* provider) override;
    void detach(IOService* provider) override;
    IOReturn message(uint32_t type, IOService* provider, void* argument) override;
    bool initHardware(IOService* provider) override;
    IOReturn activateAudioEngine(IOAudioEngine* engine, bool setDefault) override;
    void deactivateAllAudioEngines() override;
    IOReturn audioEngineStarting() override;
    IOReturn audioEngineStopped() override;

    // Creates the audio engine (first device, or a restart that finds none). Work loop.
    virtual bool createAudioEngine();

    // Counts a restart request; the watchdog applies it two quiet ticks after it sees it. Any
    // context (the notification callback calls it from the FireWire context).
    void RequestStreamingRestart(bool pokeDaemon);

    // Watchdog tick, every watchdog_period_us on the work loop.
    static void TimerFired(OSObject* owner, IOTimerEventSource* sender);

    // Unit hand-over, run on the work loop through the actions (arg0 = unit or slot).
    static IOReturn StartDevAction(OSObject* target, void* arg0, void* arg1, void* arg2,
                                   void* arg3);
    static IOReturn SuspendDevAction(OSObject* target, void* arg0, void* arg1, void* arg2,
                                     void* arg3);
    static IOReturn ResumeDevAction(OSObject* target, void* arg0, void* arg1, void* arg2,
                                    void* arg3);
    static IOReturn RemoveDevAction(OSObject* target, void* arg0, void* arg1, void* arg2,
                                    void* arg3);
    static IOReturn AddUserClientAction(OSObject* target, void* arg0, void* arg1, void* arg2,
                                        void* arg3);
    static IOReturn RemoveUserClientAction(OSObject* target, void* arg0, void* arg1, void* arg2,
                                           void* arg3);
    bool StartDev(OlbinFirewireAudio* unit, uint32_t* slot);
    bool SuspendDev(uint32_t slot);
    bool ResumeDev(uint32_t slot);
    bool RemoveDev(uint32_t slot);
    bool AddUserClient(OlbinFirewireUserClient* client);
    bool RemoveUserClient(OlbinFirewireUserClient* client);

    // Sends a bus notification to at most kMaxUserClients connected clients. Work loop.
    void NotifyClientsOfEvent(pelm::vorl::BUS_NOTIFICATION event);

    // Connects to kLaunchDaemonSocketPath and closes at once; failures are only traced.
    void TriggerLaunchDaemon();

    // Streaming restart (OlbinFirewireRestart.cpp). Work loop, streaming stopped. Clears
    // restart_in_progress on every return.
    VORL_RESTART_OUTCOME RestartStreaming();
    void UpdateIsochBufferParams();
    // Sizes the isochronous rings and makes the requested rings, clock, sync source and master
    // the current ones; public for the tests that set up streams without a restart.
    void AdoptRequestedStreaming();

    // Steps of RestartStreaming in the order it runs them (OlbinFirewireRestart.cpp,
    // OlbinFirewireClock.cpp). Work loop, streaming stopped; public for the tests that drive
    // one step.
    // slot_order by sort order, then GUID; an empty slot counts with GUID all ones.
    void OrderSlots();
    // Picks master_slot (the current master's GUID, else the first active slot); true when the
    // settings count as adjusted. At least one slot must be active.
    bool ChooseMaster();
    // Steps 8 to 16: master, controllers, masks and fallbacks, names, writes, confirmations.
    // A device whose write failed more than kClockWriteRetries restarts in a row is given up
    // (state 6) and the settlement runs again without it.
    VORL_CLOCK_OUTCOME SettleClock(VORL_CLOCK_PLAN* plan);
    // Active devices on another FireWire controller than the master: state 6, ownership
    // released.
    void DropDevicesOnOtherControllers();
    // The master's rate and source masks, and the requested and current rate and source moved
    // to ones it supports.
    void FitClockToMaster(VORL_CLOCK_PLAN* plan);
    // Takes the master's backslash-separated clock-source names (kClockSourceNamesBytes bytes,
    // need not be terminated) into sync_names.
    void CopyClockSourceNames(const char* names);
    // clock_setting of every active device in slot-index order; false with `*failedSlot` at the
    // first write that failed.
    bool WriteClockSettings(VORL_CLOCK_PLAN* plan, uint32_t* failedSlot);
    void WaitForClockConfirmations();
    // Up to kLockTimeoutMs from the call for the master's lock; true when it reported lock.
    bool WaitForMasterLock();
    // AllocateStreams, StartStreams, then the engine's CreateStreams; false when a device's
    // stream_enable write failed (StartStreams has asked for another restart).
    bool StartAllStreams();

    // Clock and device-list control operations (OlbinFirewireControl.cpp). Work loop.
    // Setters: an equal value succeeds and does nothing; an unsupported one is
    // kIOReturnBadArgument; otherwise the requested setting changes, the ready word drops and a
    // restart is requested.
    IOReturn SetNewSamplingRate(uint32_t clock);
    IOReturn SetNewClockSyncSource(uint32_t sync);
    IOReturn SetNewMaster(uint64_t guid);
    IOReturn SetOpMode(uint32_t mode);
    IOReturn GetOpMode(uint32_t* mode) const;
    // The listed devices (present, not suspended) in slot order; answers their count, also into
    // `*count` when given.
    uint32_t GetDeviceInfo(uint32_t* count,
                           pelm::vorl::DEVICE_INFO (&devices)[pelm::vorl::kDeviceSlots]);
    // Fills the bus configuration; answers the device count (0 for a null record).
    uint32_t GetConfigInfo(pelm::vorl::ioctl::BUS_CONFIG* config);
    // Reads the slot's clock registers from the device; all zero for a slot above 4 or empty.
    void GetCurrentClockParam(uint32_t slot, pelm::vorl::ioctl::DEVICE_CLOCK* clock);

    // Isochronous streams (VorlInterfaceStreams.cpp, VorlStreamLifecycle.cpp). Work loop.
    // Builds a send stream per receiver entry and a receive stream per transmitter entry of the
    // active devices, in slot order; a stream that cannot be built is left out. Always 0.
    IOReturn AllocateStreams();
    // Resets the timing state, pre-fills the send rings, enables streaming in the devices and
    // starts the channels. A device whose stream_enable write fails is tried again at the next
    // restart, at most kStreamEnableRetries restarts in a row, then given up (state 6, and left
    // out of later restarts until its slot is taken again); either way another restart is
    // requested and the answer is false.
    bool StartStreams();
    // Stops and frees every stream; with `disableDevices` also writes the devices'
    // stream_enable 0 and lets the device ports write their entries' channel back as unused.
    // Ends the engine's streams (a configuration change the next restart completes).
    void StopStreaming(bool disableDevices);
    // A stream's DMA buffer and DCL program (VorlDclPrograms.cpp): 0 or kIOReturnNoMemory;
    // CleanupDCLs frees whatever they made.
    IOReturn PrepareSendDCLs(_VORL_STREAM_STRUCT* stream);
    IOReturn PrepareRecvDCLs(_VORL_STREAM_STRUCT* stream);
    void CleanupDCLs(_VORL_STREAM_STRUCT* stream);
    // Writes `channel` (and a transmitter's `speed`) into the stream's device entry; failures
    // are only traced.
    void ReportChannelAndSpeedToHardware(_VORL_STREAM_STRUCT* stream, int speed, int channel);
    // Group callbacks (VorlGroupCallbacks.cpp), refcon = ISOCH_GROUP_INFO. Isochronous
    // completion context.
    static void SendGroupCallback(void* refcon);
    static void RecvGroupCallback(void* refcon);
    // Transmit engine (VorlTransmitEngine.cpp): one send group, in the completion context or in
    // StartStreams before the channel runs.
    void FillFirewireBuffers(ISOCH_GROUP_INFO* group);
    // The presentation time to use for a group's first packet, lined up with the reference's
    // frame grid when the stream re-aligns or drifted too far.
    uint32_t adjustOutputPhase(_VORL_STREAM_STRUCT* stream, uint32_t transmitTime,
                               uint32_t presentationTime);
    // Receive engine (VorlReceiveEngine.cpp): one receive group, in the completion context.
    void ReadFirewireBuffers(ISOCH_GROUP_INFO* group);
    // The engines' calls into the audio engine and the MIDI rings (VorlStreamHooks.cpp).
    // Frames of the engine buffer the streams are placed in.
    uint32_t EngineBufferFrames() const;
    // The engine's time stamp of its buffer's frame 0 (`incrementLoopCount`: the next loop).
    void EngineTakeTimeStamp(bool incrementLoopCount, uint64_t uptimeNs);
    // The MIDI quadlet (wire byte order) of one data block of a send packet.
    uint32_t writeMIDIQuadlet(_VORL_STREAM_STRUCT* stream, DEVICE_MIDI_BUFFER* buffer,
                              uint32_t presentationTime);
    // Takes one received MIDI quadlet (wire byte order); true when it stored a byte.
    bool readMIDIQuadlet(_VORL_STREAM_STRUCT* stream, DEVICE_MIDI_BUFFER* buffer,
                         uint64_t uptimeNs, uint32_t quadlet);
    // Tells the control clients that MIDI arrived, once a group.
    void SendMIDIDataReceived();

    // Population, ownership and notifications (VorlInterfaceDevice.cpp). Work loop, except the
    // two callbacks, which run in the FireWire context.
    bool PopulateGlobalDeviceStruct(VORL_DEVICE_STRUCT* slot);
    bool PopulateDeviceStruct(VORL_DEVICE_STRUCT* slot);
    bool PopulateTxStruct(VORL_DEVICE_STRUCT* slot, uint32_t i);
    bool PopulateRxStruct(VORL_DEVICE_STRUCT* slot, uint32_t i);
    bool GetOwnership(VORL_DEVICE_STRUCT* slot);
    bool RelinquishOwnership(VORL_DEVICE_STRUCT* slot);
    static UInt32 NotificationReadCallback(void* refcon, UInt16 nodeID, IOFWSpeed& speed,
                                           FWAddress addr, UInt32 len, IOMemoryDescriptor** buf,
                                           IOByteCount* offset, IOFWRequestRefCon requestRefcon);
    static UInt32 NotificationWriteCallback(void* refcon, UInt16 nodeID, IOFWSpeed& speed,
                                            FWAddress addr, UInt32 len, const void* buf,
                                            IOFWRequestRefCon requestRefcon);
    static void NotificationTimerFired(OSObject* owner, IOTimerEventSource* sender);
    void WriteNotificationReceived(VORL_DEVICE_STRUCT* slot, uint32_t index, uint32_t unused,
                                   const uint32_t* value);

    // Tables (OlbinFirewireTables.cpp). Work loop.
    bool IsDeviceInDisableTable(const VORL_DEVICE_STRUCT* slot) const;
    bool FindNickname(uint64_t guid, char* buffer, uint32_t length) const;
    void AddToNicknameTable(uint64_t guid, const char* name);

    // Device and settings control operations (OlbinFirewireDeviceControl.cpp,
    // OlbinFirewireSettings.cpp). Work loop. Slot indexes come from clients and are checked.
    // The vendor text of the property list, else "None Specified"; kIOReturnBadArgument for null.
    IOReturn GetVendorVersionStr(pelm::vorl::ioctl::VENDOR_VERSION_STR* out);
    // kIOReturnBadArgument for a slot above 4 or a null output, kIOReturnNoDevice when empty.
    IOReturn GetBusControllerIdForDevice(uint32_t slot, uint64_t* out);
    // Names an occupied slot `in->idx` (63 characters kept, also in the nickname table); in
    // every case answers the device list and sends the nickname notifications. No restart.
    void SetNickName(const pelm::vorl::ioctl::DEVICE_NICKNAME* in,
                     pelm::vorl::ioctl::DEVICE_NICKNAME* out);
    // Disables (state 5) or enables the device of an occupied slot through the disabled-devices
    // table. A request that changes nothing succeeds and sends nothing. kIOReturnBadArgument
    // for a slot above 4, kIOReturnNoDevice for an empty one, kIOReturnNoSpace when disabling
    // with all 32 entries in use.
    IOReturn SetDeviceState(const pelm::vorl::ioctl::DEVICE_SET_STATE* record);
    // MIDI port counts of the listed devices; answers the count.
    uint32_t GetMIDIInfo(pelm::vorl::ioctl::DEVICE_MIDI_INFO* out);
    void GetAudioErrorCount(pelm::vorl::ioctl::BUS_ERROR* out);
    void ClearAudioErrorCount();
    // Frames the engine adds to its reported latencies; replaces the previous pair.
    IOReturn AddToReportedLatency(uint32_t inputFrames, uint32_t outputFrames);
    // settings_needed, cleared in the same atomic step.
    IOReturn GetAndClearDriverSettingsFlag(uint32_t* out);
    IOReturn GetDriverSettings(pelm::vorl::ioctl::DRIVER_RESTORE_SETTINGS* out);
    // kIOReturnBadArgument for another version, changing nothing. Values the master does not
    // support keep the requested ones; the disabled-devices table is not restored.
    IOReturn RestoreDriverSettings(const pelm::vorl::ioctl::DRIVER_RESTORE_SETTINGS* in);

    // Read-only views for the control operations and for tests. Work loop.
    const VORL_DEVICE_STRUCT& Slot(uint32_t index) const { return slots[index]; }
    uint32_t DeviceCount() const { return device_count; }
    uint32_t InterfaceReady() const;
    OlbinFirewireAudioEngine* Engine() const { return engine; }
    IOBufferMemoryDescriptor* MidiAreaMemory() const { return midi_area_memory; }
    IOBufferMemoryDescriptor* InterfaceReadyMemory() const { return interface_ready_memory; }
    uint32_t MasterSlot() const { return master_slot; }
    uint32_t RequestedClock() const { return requested_clock; }
    uint32_t CurrentClock() const { return current_clock; }
    const pelm::vorl::ioctl::NICKNAME_TABLE& NicknameTable() const { return nickname_table; }
    pelm::vorl::ioctl::DISABLED_DEVICES_TABLE& DisabledDevices() { return disabled_devices; }

private:
    void SetInterfaceReady(uint32_t value);
    bool AllocateSharedAreas();
    void ClearStreamTables();
    void FillOldFirmwareGlobal(VORL_DEVICE_STRUCT* slot) const;
    bool ReadGlobalSection(VORL_DEVICE_STRUCT* slot);
    void ApplyOldFirmwareValues(VORL_DEVICE_STRUCT* slot) const;
    bool ReadSectionCount(VORL_DEVICE_STRUCT* slot, uint32_t sectionOffsetIndex, uint32_t* count);
    bool ReadEntryNames(VORL_DEVICE_STRUCT* slot, uint32_t section, uint32_t entrySize,
                        uint32_t entry, uint32_t names, char (*out)[vorl_regs::kChannelNameBytes]);
    // Calls `send` with `context` on each of at most kMaxUserClients connected clients; a
    // client that closes meanwhile stays valid until `send` is done with it. Any context.
    void SendToUserClients(void (*send)(OlbinFirewireUserClient& client, void* context),
                           void* context);
    // A slot that holds a unit in state 1.
    bool IsActive(uint32_t index) const;
    bool AnyActive() const;
    // A slot the device list shows: it holds a unit that is not suspended.
    bool IsListed(uint32_t index) const;
    // RestartStreaming between setting and clearing restart_in_progress.
    VORL_RESTART_OUTCOME RunRestart();

    static void ResetNotificationRing();

    // Stream allocation and life cycle helpers (work loop).
    // `midiRings`: the slot's MIDI rings of the stream's direction given out so far; advances
    // by the rings this stream gets.
    bool AllocateStream(uint32_t type, uint32_t slotIndex, uint32_t entry,
                        olbin::firewire::FireWireIsochBus* bus, IOFWSpeed speed,
                        uint32_t& midiRings);
    // Gives the stream's MIDI ports their rings of the shared area, reset for the restart.
    void AssignMidiRings(_VORL_STREAM_STRUCT* stream, uint32_t& midiRings);
    void ReleaseStream(_VORL_STREAM_STRUCT* stream);
    bool AllocateDmaBuffer(_VORL_STREAM_STRUCT* stream, uint32_t bytes);
    bool PrepareRing(_VORL_STREAM_STRUCT* stream, uint32_t groups, uint32_t packetsPerGroup,
                     uint32_t slotBytes);
    bool WriteStreamEnable(uint32_t slotIndex, uint32_t value);
    // False when callbacks still ran after kCallbackWaitLimitMs.
    bool WaitForCallbacks();
    void RetainStreams();
    void ReleaseRetainedStreams();
    // Engine helpers (completion context; NotifyJumpsChanged also in StartStreams).
    void NotifyJumpsChanged(_VORL_STREAM_STRUCT* stream, const ISOCH_GROUP_INFO* group);
    ISOCH_GROUP_INFO* ExpectedGroup(ISOCH_GROUP_INFO* group);
    // The start of a group callback: counts it in, takes its start time and stamps the due
    // group with it; null, counted out again, while streaming is stopped.
    static ISOCH_GROUP_INFO* EnterGroupCallback(void* refcon, uint32_t streamType, uint64_t* start);
    void RealignSendStreams();
    uint32_t TimePacket(_VORL_STREAM_STRUCT* stream, ISOCH_PACKET_INFO& packet,
                        bool firstOfGroup, uint16_t* syt);
    void PositionSendStream(_VORL_STREAM_STRUCT* stream, uint32_t presentationTime);
    void FillMidiQuadlets(_VORL_STREAM_STRUCT* stream, ISOCH_GROUP_INFO* group);
    bool AcceptPacket(_VORL_STREAM_STRUCT* stream, uint32_t length, const uint8_t* cip) const;
    int64_t FramesSince(const _VORL_STREAM_STRUCT* stream, uint32_t ticks, uint32_t since) const;
    static uint32_t StoreBlock(const _VORL_STREAM_STRUCT* stream, int32_t* samples,
                               uint32_t usable, const uint8_t* block, uint32_t position,
                               bool* wrapped);

public:
    // Fields in the order the driver's records give them. Public for the control operations and
    // the stream engines that share them; everything below is owned by the work loop unless its
    // comment says otherwise.
    VORL_DEVICE_STRUCT slots[kMaxDeviceSlots];
    uint8_t slot_removed[kMaxDeviceSlots];
    uint8_t slot_suspended[kMaxDeviceSlots];
    uint8_t release_writes;
    uint32_t device_count;
    uint32_t slot_order[kMaxDeviceSlots];
    // The MIDI area and the interface-ready word live in their own page-aligned shareable
    // buffers so that a client can map them (memory types 0 and 1), never inside this object.
    IOBufferMemoryDescriptor* midi_area_memory;
    uint8_t* midi_area;
    IOBufferMemoryDescriptor* interface_ready_memory;
    uint32_t* interface_ready; // 1 settled, 0 change pending; plain 32-bit stores, any context
    uint32_t sync_caps;
    uint32_t clock_caps;
    char sync_names[pelm::vorl::kSyncCount][kSyncNameBytes];
    pelm::vorl::ioctl::NICKNAME_TABLE nickname_table;
    pelm::vorl::ioctl::DISABLED_DEVICES_TABLE disabled_devices;
    IOTimerEventSource* notification_timer;
    uint32_t master_slot;
    uint32_t current_sync;
    uint32_t current_clock;
    uint32_t current_rate;
    uint32_t op_mode;
    uint32_t current_send_groups;
    uint32_t current_send_packets_per_group;
    uint32_t current_recv_groups;
    uint32_t current_recv_packets_per_group;
    uint32_t reported_latency_input;
    uint32_t reported_latency_output;
    uint32_t master_input_latency;
    uint32_t master_output_latency;
    uint64_t current_master;
    uint64_t master_bus_controller_id;
    uint32_t requested_sync;
    uint32_t requested_clock;
    uint32_t requested_rate;
    uint32_t requested_send_groups;
    uint32_t requested_send_packets_per_group;
    uint32_t requested_recv_groups;
    uint32_t requested_recv_packets_per_group;
    uint32_t engine_input_offset; // packets' worth of frames
    uint32_t engine_output_offset;
    uint64_t requested_master;
    // At most kMaxStreams each: AllocateStream is the only place that counts up, and it checks.
    uint32_t send_stream_count;
    uint32_t recv_stream_count;
    _VORL_STREAM_STRUCT send_streams[kMaxStreams];
    _VORL_STREAM_STRUCT recv_streams[kMaxStreams];
    uint8_t engine_running;
    uint8_t engine_was_running;
    uint8_t midi_client_registered;
    IOTimerEventSource* watchdog_timer;
    uint16_t local_node_id;
    OSSet* user_clients;
    uint32_t devices_started;
    OlbinFirewireAudioEngine* engine;
    uint32_t tx_errors;
    uint32_t rx_errors;
    uint32_t sequence_errors;
    char device_name[kDeviceNameBytes];
    uint32_t watchdog_period_us;
    uint32_t restart_requests; // atomic
    uint32_t restart_requests_seen;
    int32_t settle_ticks_left;   // read from the FireWire context
    uint8_t restart_in_progress; // read from the FireWire context
    uint32_t settings_needed;    // fetched and cleared atomically
    uint8_t poke_daemon;
    uint32_t last_clock_setting[kMaxDeviceSlots];
    // Restarts in a row whose clock_setting write to the slot failed; 0 after a good write and
    // when the slot is taken.
    uint32_t clock_write_failures[kMaxDeviceSlots]{};
    // Restarts in a row whose stream_enable write to the slot failed; 0 after a good write and
    // when the slot is taken.
    uint32_t stream_enable_failures[kMaxDeviceSlots]{};
    // Diagnostics of the debounce for the simulated computer's report: RestartStreaming runs,
    // watchdog ticks, the tick that saw the last request, and the ticks from it to the ready
    // word it led to (all ones until the bus settled after that request).
    uint32_t restart_count = 0;
    uint32_t watchdog_ticks = 0;
    uint32_t request_seen_tick = 0;
    uint32_t settle_ticks = kNotSettled;
    // The recovered clock of the master: written by the timing reference's receive callbacks,
    // read by the send callbacks, reset by StartStreams.
    VorlClockRecovery timing{};
    // Streams a stop could not free because callbacks still ran (StopStreaming).
    _VORL_STREAM_STRUCT retained_streams[kMaxRetainedStreams]{};
    uint32_t retained_stream_count = 0;
};
