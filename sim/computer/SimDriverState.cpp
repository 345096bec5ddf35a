#include "sim/computer/SimDriverState.h"

#include "kext/OlbinFirewire.h"
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSDictionary.h"
#include "sim/computer/SimComputerError.h"

#include <cstring>
#include <memory>

namespace olbin::sim {

namespace {

constexpr const char kManagerClass[] = "OlbinFirewire";

// The manager's class lives in the loaded module, whose type information this program cannot
// see (the module exports nothing but its entry point): the class is checked by name, and the
// functions that touch the manager are kept out of the sanitizer's type checks, which would
// need that type information. For the same reason they read the manager's public fields rather
// than its inline views, which would be compiled, and checked, here.
[[gnu::no_sanitize("vptr")]] OlbinFirewire* as_manager(IOService* service) {
    if (service == nullptr ||
        std::strcmp(service->getMetaClass()->getClassName(), kManagerClass) != 0) {
        return nullptr;
    }
    return static_cast<OlbinFirewire*>(service);
}

std::string bounded_text(const char* field, size_t bytes) {
    return std::string(field, strnlen(field, bytes));
}

// Work-loop action: arg0 is the SimDriverState to fill.
[[gnu::no_sanitize("vptr")]] IOReturn copy_state(OSObject* target, void* arg0, void*, void*,
                                                 void*) {
    const auto* manager = static_cast<const OlbinFirewire*>(target);
    auto* out = static_cast<SimDriverState*>(arg0);
    out->manager_found = true;
    const IOBufferMemoryDescriptor* ready = manager->interface_ready_memory;
    if (ready != nullptr && ready->getBytesNoCopy() != nullptr) {
        std::memcpy(&out->interface_ready, ready->getBytesNoCopy(), sizeof(uint32_t));
    }
    out->bus.rate_index = manager->current_clock;
    out->bus.sync = manager->current_sync;
    out->bus.master_guid =
        manager->master_slot < kMaxDeviceSlots ? manager->slots[manager->master_slot].guid64 : 0;
    out->bus.op_mode = manager->op_mode;
    out->bus.restarts = manager->restart_count;
    out->bus.settle_ticks = manager->settle_ticks;
    out->bus.tx_errors = manager->tx_errors;
    out->bus.rx_errors = manager->rx_errors;
    out->bus.sequence_errors = manager->sequence_errors;
    out->bus.reference_locked = manager->timing.reference_locked != 0;
    for (uint32_t index = 0; index < kMaxDeviceSlots; ++index) {
        const VORL_DEVICE_STRUCT& slot = manager->slots[index];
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

// Simulated thread: copies the state of the registered manager, if there is one.
[[gnu::no_sanitize("vptr")]] void copy_from_registry(SimDriverState* out) {
    OSDictionary* matching = IOService::serviceMatching(kManagerClass);
    IOService* service = IOService::copyMatchingService(matching);
    OSSafeReleaseNULL(matching);
    OlbinFirewire* manager = as_manager(service);
    IOWorkLoop* loop = manager != nullptr ? manager->getWorkLoop() : nullptr;
    if (loop != nullptr) {
        loop->runAction(&copy_state, manager, out);
    }
    OSSafeReleaseNULL(service);
}

} // namespace

SimDriverState SimDriverState::read(kernel::Machine& machine, kernel::Nanos limit) {
    // Shared with the thread: on a time-out it may still run after this call has returned.
    auto result = std::make_shared<SimDriverState>();
    const bool finished = machine.run_thread(
        "simhost-driver-state",
        [result] {
            SimDriverState copy;
            copy_from_registry(&copy);
            *result = std::move(copy);
        },
        limit);
    if (!finished) {
        throw SimComputerError("the driver's work loop did not answer within " +
                               std::to_string(limit.count() / 1000000) + " ms");
    }
    return *result;
}

} // namespace olbin::sim
