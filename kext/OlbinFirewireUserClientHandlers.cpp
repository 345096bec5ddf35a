// The handlers of selectors 1 to 25, on the manager's work loop. Each first answers
// kIOReturnNotOpen when the connection has lost its manager and kIOReturnBadArgument when a
// structure differs from the selector table, then runs the manager's operation; nothing changes
// on a refusal. Records are copied in and out with memcpy: the caller's buffers need not be
// aligned.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudio.h"
#include "kext/OlbinFirewireUserClient.h"
#include "platform/kernel/IOLib.h"

#include <cstring>

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

namespace {

// True when the structures fit `selector` and every promised buffer is there.
bool Fits(const IOExternalMethodArguments* arguments, uint32_t selector) {
    // Sizes are checked against the selector's row first. After that a null pointer is accepted
    // only for a structure of size 0, so handlers can copy without testing pointers again.
    return structure_sizes_accepted(kSelectors[selector], arguments->structureInputSize,
                                    arguments->structureOutputSize) &&
           (arguments->structureInputSize == 0 || arguments->structureInput != nullptr) &&
           (arguments->structureOutputSize == 0 || arguments->structureOutput != nullptr);
}

// Reads sizeof(T) bytes without looking at structureInputSize, so it may only follow
// OLBIN_CHECK_REQUEST for a selector whose input holds at least a T.
template <class T> T Input(const IOExternalMethodArguments* arguments) {
    T value;
    std::memcpy(&value, arguments->structureInput, sizeof(T));
    return value;
}

template <class T> void Output(IOExternalMethodArguments* arguments, const T& value) {
    std::memcpy(arguments->structureOutput, &value, sizeof(T));
    // Tells the caller how many bytes were really written, which replaces the buffer size it
    // passed in.
    arguments->structureOutputSize = sizeof(T);
}

// The unit of an occupied slot, or null.
OlbinFirewireAudio* UnitOf(OlbinFirewire* bus, uint32_t slot) {
    // The bound is tested before Slot is called, so an index out of range gives null just as a
    // free slot does.
    return slot < kMaxDeviceSlots ? bus->Slot(slot).unit : nullptr;
}

// The unit an asynchronous transfer names, when its slot is occupied and its data fits, as whole
// quadlets, behind the header in a structure of `structureSize` bytes (the sum taken without
// wrapping).
IOReturn TransferUnit(OlbinFirewire* bus, const ASYNC_TRANSFER& header, uint32_t structureSize,
                      OlbinFirewireAudio** unit) {
    // An index that can never name a device is a bad argument; a valid index with no unit behind
    // it is kIOReturnNoDevice below. Callers can tell the two apart.
    if (header.idx >= kDeviceSlots) {
        return kIOReturnBadArgument;
    }
    *unit = UnitOf(bus, header.idx);
    if (*unit == nullptr) {
        return kIOReturnNoDevice;
    }
    // The size comes from the caller and is checked here before it is used to allocate or copy.
    // Both transfer handlers rely on this, so it must stay ahead of their TransferBuffer.
    if (!async_transfer_fits(header.size, structureSize)) {
        return kIOReturnBadArgument;
    }
    return kIOReturnSuccess;
}

// The data of an asynchronous transfer, allocated for its life; none for an empty transfer.
class TransferBuffer {
public:
    // A size of 0 allocates nothing and leaves bytes_ null, which Ready tells apart from a failed
    // allocation.
    explicit TransferBuffer(uint32_t size)
        : size_(size), bytes_(size == 0 ? nullptr : IOMalloc(size)) {}
    ~TransferBuffer() {
        if (bytes_ != nullptr) {
            // IOFree needs the size given to IOMalloc, which is why size_ is kept beside the
            // pointer.
            IOFree(bytes_, size_);
        }
    }
    // A copy would hold the same pointer and free it a second time.
    TransferBuffer(const TransferBuffer&) = delete;
    TransferBuffer& operator=(const TransferBuffer&) = delete;

    bool Ready() const { return size_ == 0 || bytes_ != nullptr; }
    // Const refers to the holder, not to the data: the handlers declare their buffer const and
    // still fill it through this pointer.
    void* Bytes() const { return bytes_; }

private:
    uint32_t size_;
    void* bytes_;
};

} // namespace

// The common first checks of a handler: a manager, and structures that fit the selector.
#define OLBIN_CHECK_REQUEST(selector)                                                              \
    if (manager == nullptr) {                                                                      \
        return kIOReturnNotOpen;                                                                   \
    }                                                                                              \
    if (!Fits(arguments, selector)) {                                                              \
        return kIOReturnBadArgument;                                                               \
    }

// The check macro contains return statements, so it has to come before any use of manager or of
// the caller's structures. The handlers below depend on it in the same way.
IOReturn OlbinFirewireUserClient::GetVendorVersionStr(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlVendorVersionStrGet)
    VENDOR_VERSION_STR text{};
    const IOReturn result = manager->GetVendorVersionStr(&text);
    // The text goes out whatever the result is. It was zeroed first, so bytes the manager leaves
    // alone reach the caller as zeros.
    Output(arguments, text);
    return result;
}

// Each call replaces the whole registration: an event whose callback is 0 is switched off even if
// an earlier call had set it. The callbacks share one refcon. It does not clear silenced, so a
// client that has used selector 23 can register again but still receives no bus notifications.
IOReturn OlbinFirewireUserClient::RegisterClient(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlBusNotificationsSet)
    const auto callbacks = Input<BUS_NOTIFICATION_CALLBACKS>(arguments);
    for (uint32_t n = 0; n < kBusNotificationCount; ++n) {
        if (callbacks.callback[n] != 0) {
            MakeReference(bus_refs[n], callbacks.callback[n], callbacks.refcon,
                          callbacks.pointer_bits);
            // Set after the reference is built, so a wanted event has a reference to complete.
            bus_wanted[n] = 1;
        } else {
            bus_wanted[n] = 0;
        }
    }
    // A client that registers while the driver is settled learns it before its call returns.
    if (manager->InterfaceReady() != 0) {
        SendEventNotification(BUS_NOTIFICATION_INTERFACE_READY);
    }
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::GetConfigInfo(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlBusConfigGet)
    BUS_CONFIG config;
    manager->GetConfigInfo(&config);
    Output(arguments, config);
    return kIOReturnSuccess;
}

// Only the structure's size is checked here; whether the rate is acceptable is for the manager to
// decide, and its answer is passed on unchanged. SetSync and SetOpMode work the same way.
IOReturn OlbinFirewireUserClient::SetClock(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlClockSet)
    return manager->SetNewSamplingRate(Input<uint32_t>(arguments));
}

IOReturn OlbinFirewireUserClient::SetSync(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlSyncSet)
    return manager->SetNewClockSyncSource(Input<uint32_t>(arguments));
}

IOReturn OlbinFirewireUserClient::SetMaster(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlMasterSet)
    manager->SetNewMaster(Input<uint64_t>(arguments));
    // Success means that the request was well formed and handed to the manager. It says nothing
    // about whether a device with that GUID is present.
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::GetOpMode(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlOpModeGet)
    uint32_t mode = 0;
    manager->GetOpMode(&mode);
    Output(arguments, mode);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::SetOpMode(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlOpModeSet)
    return manager->SetOpMode(Input<uint32_t>(arguments));
}

// The whole table is copied, free entries included; those have a GUID of 0, which the reader has
// to skip. Running on the work loop keeps AddToNicknameTable from changing an entry during the
// copy.
IOReturn OlbinFirewireUserClient::GetNicknameTable(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlNicknameTableGet)
    Output(arguments, manager->nickname_table);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::GetDisabledDevicesTable(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlDisabledDevicesTableGet)
    Output(arguments, manager->disabled_devices);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::GetAudioErrorCount(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlBusErrorGet)
    BUS_ERROR errors;
    manager->GetAudioErrorCount(&errors);
    Output(arguments, errors);
    return kIOReturnSuccess;
}

// Returns no figures, so a caller that wants them has to use GetAudioErrorCount first.
IOReturn OlbinFirewireUserClient::ClearAudioErrorCount(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlBusErrorClear)
    manager->ClearAudioErrorCount();
    return kIOReturnSuccess;
}

IOReturn
OlbinFirewireUserClient::GetBusControllerIdForDevice(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlBusControllerIdGet)
    uint64_t controller = 0;
    const IOReturn result =
        manager->GetBusControllerIdForDevice(Input<uint32_t>(arguments), &controller);
    // On failure neither the buffer nor structureOutputSize is touched, so the caller has to look
    // at the status before reading an id.
    if (result == kIOReturnSuccess) {
        Output(arguments, controller);
    }
    return result;
}

IOReturn OlbinFirewireUserClient::AddToReportedLatency(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlReportedLatencyAdd)
    const auto latency = Input<REPORTED_LATENCY>(arguments);
    manager->AddToReportedLatency(latency.input_frames, latency.output_frames);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::GetCurrentClockParam(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlDeviceClockGet)
    DEVICE_CLOCK clock;
    manager->GetCurrentClockParam(Input<uint32_t>(arguments), &clock);
    Output(arguments, clock);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::SetNickName(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlDeviceNicknameSet)
    const auto request = Input<DEVICE_NICKNAME>(arguments);
    DEVICE_NICKNAME answer;
    // Request and answer are separate records, so the manager can fill the answer while the
    // request stays as it was sent. The status is success in either case, which leaves the answer
    // as the only place to report an outcome.
    manager->SetNickName(&request, &answer);
    Output(arguments, answer);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::GetNotificationQuadlets(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlNotificationQuadletsGet)
    NOTIFICATION_QUADLETS bits;
    // Fetching clears the bits, so a second call returns only what arrived in between. The
    // quadlets belong to this connection, and draining them takes nothing from other clients.
    FetchNotificationQuadlets(bits.quadlets);
    Output(arguments, bits);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::SetDeviceState(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlDeviceStateSet)
    const auto request = Input<DEVICE_SET_STATE>(arguments);
    // The pointer refers to this handler's stack and is good only until the call returns.
    return manager->SetDeviceState(&request);
}

IOReturn OlbinFirewireUserClient::AsyncRead(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlAsyncRead)
    const auto header = Input<ASYNC_TRANSFER>(arguments);
    OlbinFirewireAudio* unit = nullptr;
    // A read is measured against the output structure, because the data comes back there behind a
    // copy of the header; AsyncWrite measures the input structure instead.
    const IOReturn named = TransferUnit(manager, header, arguments->structureOutputSize, &unit);
    if (named != kIOReturnSuccess) {
        return named;
    }
    // The unit swaps quadlets in place, so it reads into an aligned buffer of its own.
    const TransferBuffer data(header.size);
    if (!data.Ready()) {
        return kIOReturnNoMemory;
    }
    // Nothing has been written to the caller's structure at this point, so a failed read leaves it
    // unchanged.
    if (!unit->AsyncRead(header.size, data.Bytes(), header.address_hi, header.address_lo)) {
        return kIOReturnError;
    }
    auto* out = static_cast<uint8_t*>(arguments->structureOutput);
    // The header comes from the local copy that was checked, not from the caller's buffer again.
    std::memcpy(out, &header, kAsyncTransferHeaderSize);
    // An empty transfer has a null data pointer, which must not reach memcpy; the answer is then
    // the header alone.
    if (header.size != 0) {
        std::memcpy(out + kAsyncTransferHeaderSize, data.Bytes(), header.size);
    }
    // Reports the bytes in use, not the room offered: a read of 8 bytes gives the header size plus
    // 8, even if the output structure was larger.
    arguments->structureOutputSize = kAsyncTransferHeaderSize + header.size;
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::AsyncWrite(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlAsyncWrite)
    const auto header = Input<ASYNC_TRANSFER>(arguments);
    OlbinFirewireAudio* unit = nullptr;
    const IOReturn named = TransferUnit(manager, header, arguments->structureInputSize, &unit);
    if (named != kIOReturnSuccess) {
        return named;
    }
    const TransferBuffer data(header.size);
    if (!data.Ready()) {
        return kIOReturnNoMemory;
    }
    if (header.size != 0) {
        // The data follows the header in the caller's structure and need not be aligned there, so
        // it is moved into the allocated buffer before the unit sees it.
        std::memcpy(data.Bytes(),
                    static_cast<const uint8_t*>(arguments->structureInput) +
                        kAsyncTransferHeaderSize,
                    header.size);
    }
    return unit->AsyncWrite(header.size, data.Bytes(), header.address_hi, header.address_lo)
               ? kIOReturnSuccess
               : kIOReturnError;
}

IOReturn OlbinFirewireUserClient::GetMIDIInfo(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlMIDIInfoGet)
    DEVICE_MIDI_INFO info;
    manager->GetMIDIInfo(&info);
    Output(arguments, info);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::SetMIDIDataReceivedEvent(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlMIDIDataReceivedEventSet)
    const auto event = Input<MIDI_DATA_RECEIVED_EVENT>(arguments);
    if (event.callback != 0) {
        // The reference is filled before the flag goes up, because
        // SendMIDIDataReceivedNotification runs outside the work loop and uses midi_ref as soon as
        // it sees midi_event set.
        MakeReference(midi_ref, event.callback, event.refcon, event.pointer_bits);
        midi_event = 1;
    } else {
        // midi_ref keeps its old contents; clearing the flag is enough to stop its use.
        midi_event = 0;
    }
    // The manager's flag follows every client's event, not only the last one to change it.
    UpdateMidiClientRegistered(manager);
    return kIOReturnSuccess;
}

IOReturn
OlbinFirewireUserClient::GetAndClearDriverSettingsFlag(IOExternalMethodArguments* arguments) {
    // The client that asks for the flag takes over the settings and wants no more bus
    // notifications, whether or not the driver is still there to answer.
    silenced = 1;
    OLBIN_CHECK_REQUEST(kIoctlDriverSettingsFlagGetAndClear)
    uint32_t flag = 0;
    const IOReturn result = manager->GetAndClearDriverSettingsFlag(&flag);
    // The flag is sent out even when the manager reports an error, and then holds the 0 it started
    // with unless the manager changed it.
    Output(arguments, flag);
    return result;
}

IOReturn OlbinFirewireUserClient::GetDriverSettings(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlDriverSettingsGet)
    DRIVER_RESTORE_SETTINGS settings;
    const IOReturn result = manager->GetDriverSettings(&settings);
    Output(arguments, settings);
    return result;
}

IOReturn OlbinFirewireUserClient::RestoreDriverSettings(IOExternalMethodArguments* arguments) {
    OLBIN_CHECK_REQUEST(kIoctlDriverSettingsRestore)
    const auto settings = Input<DRIVER_RESTORE_SETTINGS>(arguments);
    // The manager gets a private copy of the record, so changes the caller makes to its buffer
    // meanwhile have no effect. The copy ends with this call.
    return manager->RestoreDriverSettings(&settings);
}

#undef OLBIN_CHECK_REQUEST
