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
#define OLBIN_USER_CLIENT_ENTRY(Name, selector) Entry(&Method##Name, selector),
    OLBIN_USER_CLIENT_HANDLERS(OLBIN_USER_CLIENT_ENTRY, OLBIN_USER_CLIENT_ENTRY)
#undef OLBIN_USER_CLIENT_ENTRY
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

#define OLBIN_USER_CLIENT_ACTION(Name, selector)                                                   \
    IOReturn OlbinFirewireUserClient::Action##Name(OSObject* target, void* arg0, void*, void*,     \
                                                   void*) {                                        \
        OlbinFirewireUserClient* self = OSDynamicCast(OlbinFirewireUserClient, target);            \
        if (self == nullptr) {                                                                     \
            return kIOReturnBadArgument;                                                           \
        }                                                                                          \
        return self->Name(static_cast<IOExternalMethodArguments*>(arg0));                          \
    }
#define OLBIN_USER_CLIENT_SELECTOR(Name, selector)                                                 \
    IOReturn OlbinFirewireUserClient::Method##Name(OSObject* target, void*,                        \
                                                   IOExternalMethodArguments* arguments) {         \
        return static_cast<OlbinFirewireUserClient*>(target)->RunGated(&Action##Name, arguments);  \
    }                                                                                              \
    OLBIN_USER_CLIENT_ACTION(Name, selector)
OLBIN_USER_CLIENT_HANDLERS(OLBIN_USER_CLIENT_SELECTOR, OLBIN_USER_CLIENT_ACTION)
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
