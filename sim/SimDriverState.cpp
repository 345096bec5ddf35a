/*
 * Takes a snapshot of the driver's manager object for code outside the driver. A thread of the
 * simulated machine looks the service up by class name and runs copy_state on the manager's work
 * loop, so the copying is serialised with the other work of that loop. The result holds plain
 * values and no pointers into the driver. If no manager or work loop is found, the caller gets a
 * default state.
 */
#include "sim/SimDriverState.h"

#include "kext/OlbinFirewire.h"
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSDictionary.h"
#include "sim/SimComputerError.h"

#include <cstring>
#include <memory>

namespace olbin::sim {

namespace {

constexpr const char kManagerClass[] = "OlbinFirewire";

// The manager's class lives in the loaded module, whose type information this program cannot
// see (the module exports nothing but its entry point), so the class is checked by name.
OlbinFirewire* as_manager(IOService* service) {
    // The exact name must match before the unchecked cast below; an object of a derived class is
    // refused too.
    if (service == nullptr ||
        std::strcmp(service->getMetaClass()->getClassName(), kManagerClass) != 0) {
        return nullptr;
    }
    return static_cast<OlbinFirewire*>(service);
}

// The length is bounded by the field, so text that fills it without a terminating zero is copied
// without reading past its end.
std::string bounded_text(const char* field, size_t bytes) {
    return std::string(field, strnlen(field, bytes));
}

// Work-loop action: arg0 is the SimDriverState to fill.
IOReturn copy_state(OSObject* target, void* arg0, void*, void*, void*) {
    const auto* manager = static_cast<const OlbinFirewire*>(target);
    auto* out = static_cast<SimDriverState*>(arg0);
    out->manager_found = true;
    const IOBufferMemoryDescriptor* ready = manager->InterfaceReadyMemory();
    if (ready != nullptr && ready->getBytesNoCopy() != nullptr) {
        std::memcpy(&out->interface_ready, ready->getBytesNoCopy(), sizeof(uint32_t));
    }
    for (uint32_t index = 0; index < kMaxDeviceSlots; ++index) {
        const VORL_DEVICE_STRUCT& slot = manager->Slot(index);
        // Empty slots are left out, so a position in out->slots is not a slot number; copy.slot
        // carries that.
        if (slot.unit == nullptr) {
            continue;
        }
        SimDriverSlot copy;
        copy.slot = index;
        copy.guid = slot.guid64;
        copy.state = slot.state;
        copy.nickname = bounded_text(slot.global.nickname, sizeof(slot.global.nickname));
        copy.node = slot.phy_id;
        copy.generation = slot.generation;
        copy.bus_controller_id = slot.bus_controller_id;
        copy.has_notify_address = slot.notify_space != nullptr;
        copy.notify_high = slot.notify_address.high;
        copy.notify_low = slot.notify_address.low;
        out->slots.push_back(std::move(copy));
    }
    return kIOReturnSuccess;
}

} // namespace

SimDriverState SimDriverState::read(kernel::Machine& machine, kernel::Nanos limit) {
    // Shared with the thread: on a time-out it may still run after this call has returned.
    auto result = std::make_shared<SimDriverState>();
    const bool finished = machine.run_thread(
        "simhost-driver-state",
        [result] {
            OSDictionary* matching = IOService::serviceMatching(kManagerClass);
            IOService* service = IOService::copyMatchingService(matching);
            OSSafeReleaseNULL(matching);
            OlbinFirewire* manager = as_manager(service);
            IOWorkLoop* loop = manager != nullptr ? manager->getWorkLoop() : nullptr;
            if (loop != nullptr) {
                SimDriverState copy;
                // runAction returns only after the action has run, so a local on this thread's
                // stack can receive the copy.
                loop->runAction(&copy_state, manager, &copy);
                *result = std::move(copy);
            }
            // The reference from the lookup is held until here to keep the manager alive during
            // the action.
            OSSafeReleaseNULL(service);
        },
        limit);
    // On a time-out *result is not read, as the thread may still be writing it.
    if (!finished) {
        throw SimComputerError("the driver's work loop did not answer within " +
                               std::to_string(limit.count() / 1000000) + " ms");
    }
    return *result;
}

} // namespace olbin::sim
