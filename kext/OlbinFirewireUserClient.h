// OlbinFirewireUserClient: the driver end of one control connection (type 0) on the bus
// manager.
//
// It checks and dispatches the 26 selectors of the control interface, runs every request but
// the version query on the manager's work loop, keeps the connection's bus-notification and
// MIDI registrations and completes them, accumulates the device notification bits the
// notification drain ORs in (NOTIFICATION_QUADLETS), and hands out the MIDI area (memory type 0,
// read-write) and the interface-ready word (memory type 1, read-only).
//
// The implementation is split by job: OlbinFirewireUserClient.cpp (life cycle, registrations,
// notifications, memory), OlbinFirewireUserClientMethods.cpp (the method table and dispatch),
// OlbinFirewireUserClientHandlers.cpp (one handler per selector).
//
// Threads: externalMethod, clientClose and the port registrations on the connection's own
// simulated thread; the handlers, registration and SendEventNotification on the manager's work
// loop; SendMIDIDataReceivedNotification in the isochronous completion context (it only reads
// this client's flags); AddNotificationBits and FetchNotificationQuadlets on any simulated
// thread or inline event (each quadlet is changed atomically).
#pragma once

#include "platform/kernel/IOUserClient.h"
#include "shared/ioctl_records.h"
#include "shared/selectors.h"
#include "shared/vorl_constants.h"
#include "shared/vorl_enums.h"

#include <cstdint>

class OlbinFirewire;

// The handlers of selectors 1 to 25 in selector order, each with its selector. `Gated` names a
// handler whose method only runs it on the work loop; `Own` the one whose method does more first.
// clang-format off
#define OLBIN_USER_CLIENT_HANDLERS(Gated, Own)                                                     \
    Gated(GetVendorVersionStr, kIoctlVendorVersionStrGet)                                          \
    Gated(RegisterClient, kIoctlBusNotificationsSet)                                               \
    Gated(GetConfigInfo, kIoctlBusConfigGet)                                                       \
    Gated(SetClock, kIoctlClockSet)                                                                \
    Gated(SetSync, kIoctlSyncSet)                                                                  \
    Gated(SetMaster, kIoctlMasterSet)                                                              \
    Gated(GetOpMode, kIoctlOpModeGet)                                                              \
    Gated(SetOpMode, kIoctlOpModeSet)                                                              \
    Gated(GetNicknameTable, kIoctlNicknameTableGet)                                                \
    Gated(GetDisabledDevicesTable, kIoctlDisabledDevicesTableGet)                                  \
    Gated(GetAudioErrorCount, kIoctlBusErrorGet)                                                   \
    Gated(ClearAudioErrorCount, kIoctlBusErrorClear)                                               \
    Gated(GetBusControllerIdForDevice, kIoctlBusControllerIdGet)                                   \
    Gated(AddToReportedLatency, kIoctlReportedLatencyAdd)                                          \
    Gated(GetCurrentClockParam, kIoctlDeviceClockGet)                                              \
    Gated(SetNickName, kIoctlDeviceNicknameSet)                                                    \
    Gated(GetNotificationQuadlets, kIoctlNotificationQuadletsGet)                                  \
    Gated(SetDeviceState, kIoctlDeviceStateSet)                                                    \
    Gated(AsyncRead, kIoctlAsyncRead)                                                              \
    Gated(AsyncWrite, kIoctlAsyncWrite)                                                            \
    Gated(GetMIDIInfo, kIoctlMIDIInfoGet)                                                          \
    Gated(SetMIDIDataReceivedEvent, kIoctlMIDIDataReceivedEventSet)                                \
    Own(GetAndClearDriverSettingsFlag, kIoctlDriverSettingsFlagGetAndClear)                        \
    Gated(GetDriverSettings, kIoctlDriverSettingsGet)                                              \
    Gated(RestoreDriverSettings, kIoctlDriverSettingsRestore)
// clang-format on

class OlbinFirewireUserClient : public IOUserClient {
    OSDeclareDefaultStructors(OlbinFirewireUserClient)

public:
    // ^IOUserClient
    void free() override;
    bool start(IOService* provider) override;
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch, OSObject* target,
                            void* reference) override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type,
                                      io_user_reference_t refCon) override;
    bool initWithTask(task_t owningTask, void* securityID, UInt32 type) override;
    IOReturn clientClose() override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon) override;
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options,
                                 IOMemoryDescriptor** memory) override;

    // One bus notification for this connection: completes its reference for `event` when the
    // connection registered a callback for it and was not silenced. Work loop.
    virtual void SendEventNotification(pelm::vorl::BUS_NOTIFICATION event);
    // Completes the MIDI reference while the connection's MIDI event is on. Isochronous
    // completion context.
    virtual void SendMIDIDataReceivedNotification();

    // ORs a device notification value into the connection's quadlet of `slot` (below 5).
    void AddNotificationBits(uint32_t slot, uint32_t bits);
    // Copies the five quadlets out and clears them, each in one atomic step.
    void FetchNotificationQuadlets(uint32_t out[pelm::vorl::kDeviceSlots]);

    OlbinFirewire* Manager() const { return manager; }
    // True while this connection wants the MIDI notification. Work loop.
    bool WantsMidiEvent() const { return midi_event != 0; }
    // True once selector 23 switched the connection's bus notifications off for good.
    bool Silenced() const { return silenced != 0; }

    // Selector 0, answered on the caller's thread: one or two scalar outputs.
    static IOReturn GetVersion(IOExternalMethodArguments* arguments);

    // The method table, indexed by selector; entry 0 is empty (selector 0 never reaches it).
    static IOExternalMethodDispatch sMethods[pelm::vorl::ioctl::kIoctlMethodCount];

private:
    // The manager's MIDI flag is on while any of its clients has its MIDI event on. Work loop.
    static void UpdateMidiClientRegistered(OlbinFirewire* bus);
    static IOReturn CloseAction(OSObject* target, void* arg0, void* arg1, void* arg2, void* arg3);
    // Runs `action` on the manager's work loop with this client and `arguments`;
    // kIOReturnNotOpen without a manager.
    IOReturn RunGated(IOReturn (*action)(OSObject*, void*, void*, void*, void*),
                      IOExternalMethodArguments* arguments);
    // An asynchronous reference to notify_port, marked 64-bit for a 64-bit client.
    void MakeReference(OSAsyncReference64 reference, uint64_t callback, uint64_t refcon,
                       uint64_t pointerBits) const;

    // One method, one action and one handler per selector 1..25: the method (connection's
    // thread) runs the action on the work loop, which calls the handler of the same name.
#define OLBIN_USER_CLIENT_SELECTOR(Name, selector)                                                 \
    static IOReturn Method##Name(OSObject* target, void* reference,                                \
                                 IOExternalMethodArguments* arguments);                            \
    static IOReturn Action##Name(OSObject* target, void* arg0, void* arg1, void* arg2,             \
                                 void* arg3);                                                      \
    IOReturn Name(IOExternalMethodArguments* arguments);
    OLBIN_USER_CLIENT_HANDLERS(OLBIN_USER_CLIENT_SELECTOR, OLBIN_USER_CLIENT_SELECTOR)
#undef OLBIN_USER_CLIENT_SELECTOR

protected:
    // Fields in the order of the driver's records.
    uint32_t quadlets[pelm::vorl::kDeviceSlots];
    OlbinFirewire* manager; // the provider; null before start and after close
    task_t task;            // null after close
    mach_port_t notify_port;
    uint8_t port_registered;
    uint8_t silenced; // 1 after selector 23, for good
    OSAsyncReference64 bus_refs[pelm::vorl::kBusNotificationCount];
    uint8_t bus_wanted[pelm::vorl::kBusNotificationCount];
    OSAsyncReference64 midi_ref;
    uint8_t midi_event; // 1 while this client wants the MIDI notification
};
