/*
 * Gives the loader two C entry points into this copy of the driver module: one adds or removes the
 * driver's metaclasses in a registry, the other changes a bus setting. A setting change takes the
 * manager from a global, enters its work loop and dispatches there to the matching setter.
 * Operation and value travel as pointers to the entry's own parameters, which stay valid because
 * runAction returns only after the action has finished.
 */
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudio.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/OlbinFirewireUserClient.h"
#include "platform/kernel/ClassRegistry.h"
#include "platform/kernel/IOWorkLoop.h"
#include "shared/driver_module.h"

namespace {

// Work-loop action of the control entry: arg0 the operation, arg1 the value.
IOReturn ControlAction(OSObject* target, void* arg0, void* arg1, void*, void*) {
    OlbinFirewire* manager = OSDynamicCast(OlbinFirewire, target);
    if (manager == nullptr) {
        return kIOReturnNotReady;
    }
    const uint32_t operation = *static_cast<const uint32_t*>(arg0);
    const uint64_t value = *static_cast<const uint64_t*>(arg1);
    // The setters take 32-bit indexes: a larger value is refused, not cut to a valid one.
    const bool fits = value <= UINT32_MAX;
    // Used only where `fits` holds: 0x100000001 would otherwise arrive as index 1.
    const uint32_t index = static_cast<uint32_t>(value);
    switch (operation) {
    case kOlbinFirewireControlRate:
        return fits ? manager->SetNewSamplingRate(index) : kIOReturnBadArgument;
    case kOlbinFirewireControlSync:
        return fits ? manager->SetNewClockSyncSource(index) : kIOReturnBadArgument;
    case kOlbinFirewireControlMaster:
        return manager->SetNewMaster(value);
    case kOlbinFirewireControlOpMode:
        return fits ? manager->SetOpMode(index) : kIOReturnBadArgument;
    default:
        return kIOReturnBadArgument;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) bool
OlbinFirewireModuleRegister(olbin::kernel::ClassRegistry* registry, bool add) {
    if (registry == nullptr) {
        return false;
    }
    const OSMetaClass* const classes[] = {
        OlbinFirewire::metaClass,
        OlbinFirewireAudio::metaClass,
        OlbinFirewireAudioEngine::metaClass,
        OlbinFirewireUserClient::metaClass,
    };
    bool ok = true;
    for (const OSMetaClass* meta : classes) {
        // The registry call stands before `&& ok` so that a failure does not short-circuit the
        // remaining classes; one failure still makes the final answer false.
        ok = (add ? registry->add(meta) : registry->remove(meta)) && ok;
    }
    return ok;
}

extern "C" __attribute__((visibility("default"))) IOReturn
OlbinFirewireModuleControl(uint32_t operation, uint64_t value) {
    OlbinFirewire* manager = gpOlbinFirewire;
    IOWorkLoop* loop = manager == nullptr ? nullptr : manager->getWorkLoop();
    if (loop == nullptr) {
        return kIOReturnNotReady;
    }
    return loop->runAction(&ControlAction, manager, &operation, &value);
}
