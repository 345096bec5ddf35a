// The control user client's dispatch: the method table built from the control interface's
// selector table, the checks before a request reaches the work loop, and the method and action
// of every selector. Methods run on the connection's thread and wait for their action on the
// manager's work loop; selector 0 is answered at once, off the work loop.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireUserClient.h"
#include "kext/OlbinFirewireUserClientTrace.h"
#include "platform/kernel/IOWorkLoop.h"
#include "shared/version_word.h"

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

namespace {

constexpr uint32_t DispatchSize(uint32_t size, bool variable) {
    // A variable structure is checked by its handler against the smallest size it takes.
    return variable ? kIOUCVariableStructureSize : size;
}

// The entry of `selector`: no scalars, the structure sizes of the selector table.
constexpr IOExternalMethodDispatch Entry(IOExternalMethodAction method, uint32_t selector) {
    const SelectorInfo& info = kSelectors[selector];
    return {method, 0, DispatchSize(info.struct_in_size, info.struct_in_variable), 0,
            DispatchSize(info.struct_out_size, info.struct_out_variable)};
}

} // namespace

IOExternalMethodDispatch OlbinFirewireUserClient::sMethods[kIoctlMethodCount] = {
    {nullptr, 0, 0, 0, 0},
    Entry(&MethodGetVendorVersionStr, kIoctlVendorVersionStrGet),
    Entry(&MethodRegisterClient, kIoctlBusNotificationsSet),
    Entry(&MethodGetConfigInfo, kIoctlBusConfigGet),
    Entry(&MethodSetClock, kIoctlClockSet),
    Entry(&MethodSetSync, kIoctlSyncSet),
    Entry(&MethodSetMaster, kIoctlMasterSet),
    Entry(&MethodGetOpMode, kIoctlOpModeGet),
    Entry(&MethodSetOpMode, kIoctlOpModeSet),
    Entry(&MethodGetNicknameTable, kIoctlNicknameTableGet),
    Entry(&MethodGetDisabledDevicesTable, kIoctlDisabledDevicesTableGet),
    Entry(&MethodGetAudioErrorCount, kIoctlBusErrorGet),
    Entry(&MethodClearAudioErrorCount, kIoctlBusErrorClear),
    Entry(&MethodGetBusControllerIdForDevice, kIoctlBusControllerIdGet),
    Entry(&MethodAddToReportedLatency, kIoctlReportedLatencyAdd),
    Entry(&MethodGetCurrentClockParam, kIoctlDeviceClockGet),
    Entry(&MethodSetNickName, kIoctlDeviceNicknameSet),
    Entry(&MethodGetNotificationQuadlets, kIoctlNotificationQuadletsGet),
    Entry(&MethodSetDeviceState, kIoctlDeviceStateSet),
    Entry(&MethodAsyncRead, kIoctlAsyncRead),
    Entry(&MethodAsyncWrite, kIoctlAsyncWrite),
    Entry(&MethodGetMIDIInfo, kIoctlMIDIInfoGet),
    Entry(&MethodSetMIDIDataReceivedEvent, kIoctlMIDIDataReceivedEventSet),
    Entry(&MethodGetAndClearDriverSettingsFlag, kIoctlDriverSettingsFlagGetAndClear),
    Entry(&MethodGetDriverSettings, kIoctlDriverSettingsGet),
    Entry(&MethodRestoreDriverSettings, kIoctlDriverSettingsRestore),
};

IOReturn OlbinFirewireUserClient::externalMethod(uint32_t selector,
                                                 IOExternalMethodArguments* arguments,
                                                 IOExternalMethodDispatch*, OSObject*,
                                                 void* reference) {
    IOReturn result = kIOReturnSuccess;
    if (arguments == nullptr) {
        result = kIOReturnBadArgument;
    } else if (manager == nullptr || isInactive()) {
        result = kIOReturnNotAttached;
    } else if (selector == kIoctlVersionGet) {
        result = GetVersion(arguments);
    } else if (selector >= kIoctlMethodCount) {
        result = kIOReturnBadArgument;
    } else {
        result =
            IOUserClient::externalMethod(selector, arguments, &sMethods[selector], this, reference);
    }
    if (result != kIOReturnSuccess) {
        UserClientTrace(kUserClientTraceFailure, kTraceIdRequestRefused, selector,
                        static_cast<uint32_t>(result),
                        arguments != nullptr ? arguments->structureInputSize : 0,
                        arguments != nullptr ? arguments->structureOutputSize : 0);
    }
    return result;
}

IOReturn OlbinFirewireUserClient::GetVersion(IOExternalMethodArguments* arguments) {
    const uint32_t count = arguments->scalarOutputCount;
    if (!scalar_output_count_accepted(kSelectors[kIoctlVersionGet], count) ||
        arguments->scalarOutput == nullptr) {
        return kIOReturnBadArgument;
    }
    arguments->scalarOutput[0] = kDriverVersionWord;
    if (count == 2) {
        arguments->scalarOutput[1] = kIoctlAPIVersion;
    }
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::RunGated(IOReturn (*action)(OSObject*, void*, void*, void*,
                                                              void*),
                                           IOExternalMethodArguments* arguments) {
    // A close on another thread may clear `manager` at any time; the handler checks it again on
    // the work loop.
    OlbinFirewire* bus = manager;
    if (bus == nullptr) {
        return kIOReturnNotOpen;
    }
    return bus->getWorkLoop()->runAction(action, this, arguments);
}

#define OLBIN_USER_CLIENT_ACTION(Name)                                                             \
    IOReturn OlbinFirewireUserClient::Action##Name(OSObject* target, void* arg0, void*, void*,     \
                                                   void*) {                                        \
        OlbinFirewireUserClient* self = OSDynamicCast(OlbinFirewireUserClient, target);            \
        if (self == nullptr) {                                                                     \
            return kIOReturnBadArgument;                                                           \
        }                                                                                          \
        return self->Name(static_cast<IOExternalMethodArguments*>(arg0));                          \
    }
#define OLBIN_USER_CLIENT_SELECTOR(Name)                                                           \
    IOReturn OlbinFirewireUserClient::Method##Name(OSObject* target, void*,                        \
                                                   IOExternalMethodArguments* arguments) {         \
        return static_cast<OlbinFirewireUserClient*>(target)->RunGated(&Action##Name, arguments);  \
    }                                                                                              \
    OLBIN_USER_CLIENT_ACTION(Name)
OLBIN_USER_CLIENT_SELECTOR(GetVendorVersionStr)
OLBIN_USER_CLIENT_SELECTOR(RegisterClient)
OLBIN_USER_CLIENT_SELECTOR(GetConfigInfo)
OLBIN_USER_CLIENT_SELECTOR(SetClock)
OLBIN_USER_CLIENT_SELECTOR(SetSync)
OLBIN_USER_CLIENT_SELECTOR(SetMaster)
OLBIN_USER_CLIENT_SELECTOR(GetOpMode)
OLBIN_USER_CLIENT_SELECTOR(SetOpMode)
OLBIN_USER_CLIENT_SELECTOR(GetNicknameTable)
OLBIN_USER_CLIENT_SELECTOR(GetDisabledDevicesTable)
OLBIN_USER_CLIENT_SELECTOR(GetAudioErrorCount)
OLBIN_USER_CLIENT_SELECTOR(ClearAudioErrorCount)
OLBIN_USER_CLIENT_SELECTOR(GetBusControllerIdForDevice)
OLBIN_USER_CLIENT_SELECTOR(AddToReportedLatency)
OLBIN_USER_CLIENT_SELECTOR(GetCurrentClockParam)
OLBIN_USER_CLIENT_SELECTOR(SetNickName)
OLBIN_USER_CLIENT_SELECTOR(GetNotificationQuadlets)
OLBIN_USER_CLIENT_SELECTOR(SetDeviceState)
OLBIN_USER_CLIENT_SELECTOR(AsyncRead)
OLBIN_USER_CLIENT_SELECTOR(AsyncWrite)
OLBIN_USER_CLIENT_SELECTOR(GetMIDIInfo)
OLBIN_USER_CLIENT_SELECTOR(SetMIDIDataReceivedEvent)
OLBIN_USER_CLIENT_ACTION(GetAndClearDriverSettingsFlag)
OLBIN_USER_CLIENT_SELECTOR(GetDriverSettings)
OLBIN_USER_CLIENT_SELECTOR(RestoreDriverSettings)
#undef OLBIN_USER_CLIENT_SELECTOR
#undef OLBIN_USER_CLIENT_ACTION

IOReturn
OlbinFirewireUserClient::MethodGetAndClearDriverSettingsFlag(OSObject* target, void*,
                                                             IOExternalMethodArguments* arguments) {
    // The client that asks for the flag wants no more bus notifications, also when its manager
    // is already gone and the request cannot reach the work loop.
    auto* self = static_cast<OlbinFirewireUserClient*>(target);
    self->silenced = 1;
    return self->RunGated(&ActionGetAndClearDriverSettingsFlag, arguments);
}
