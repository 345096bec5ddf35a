// The diagnostics entry (OlbinFirewireDiagnostics.h): copies the registered bus manager's
// figures on its work loop.
#include "kext/OlbinFirewireDiagnostics.h"

#include "kext/OlbinFirewire.h"
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/OSDictionary.h"

#include <algorithm>
#include <cstring>

namespace {

// Work-loop action: arg0 is the record to fill.
IOReturn CopyDiagnostics(OSObject* target, void* arg0, void*, void*, void*) {
    // The cast is unchecked because the entry below, which alone can name this function, passes a
    // pointer that already came through OSDynamicCast.
    const auto* manager = static_cast<const OlbinFirewire*>(target);
    auto* out = static_cast<OLBIN_DRIVER_DIAGNOSTICS*>(arg0);
    // Set inside the action, so the entry answers true only if this code really ran on the work
    // loop.
    out->manager_found = 1;
    const IOBufferMemoryDescriptor* ready = manager->interface_ready_memory;
    // Without mapped memory the word keeps the zero the entry wrote, which a reader sees as a
    // pending change.
    if (ready != nullptr && ready->getBytesNoCopy() != nullptr) {
        std::memcpy(&out->interface_ready, ready->getBytesNoCopy(), sizeof(uint32_t));
    }
    out->rate_index = manager->current_clock;
    out->sync = manager->current_sync;
    out->op_mode = manager->op_mode;
    out->master_guid64 =
        manager->master_slot < kMaxDeviceSlots ? manager->slots[manager->master_slot].guid64 : 0;
    out->restarts = manager->restart_count;
    out->settle_ticks = manager->settle_ticks;
    out->tx_errors = manager->tx_errors;
    out->rx_errors = manager->rx_errors;
    out->sequence_errors = manager->sequence_errors;
    out->reference_locked = manager->timing.reference_locked != 0 ? 1 : 0;
    for (uint32_t index = 0; index < kMaxDeviceSlots; ++index) {
        const VORL_DEVICE_STRUCT& slot = manager->slots[index];
        if (slot.unit == nullptr) {
            continue;
        }
        // Occupied slots are packed together: with units in slots 0 and 3, entries 0 and 1 are
        // filled, their `slot` fields read 0 and 3, and slot_count ends at 2.
        OLBIN_SLOT_DIAGNOSTICS& copy = out->slots[out->slot_count++];
        copy.slot = index;
        copy.guid64 = slot.guid64;
        copy.state = slot.state;
        // The register may have come unterminated: the copy always ends in a NUL.
        std::memcpy(copy.nickname, slot.global.nickname,
                    std::min(sizeof(copy.nickname), sizeof(slot.global.nickname)));
        copy.nickname[sizeof(copy.nickname) - 1] = '\0';
        copy.node = slot.phy_id;
        copy.generation = slot.generation;
        copy.bus_controller_id = slot.bus_controller_id;
        copy.has_notify_address = slot.notify_space != nullptr ? 1 : 0;
        copy.notify_high = slot.notify_address.high;
        copy.notify_low = slot.notify_address.low;
    }
    out->recv_stream_count = manager->recv_stream_count;
    // The loop has no bound of its own: the count must stay within kMaxStreams, which the
    // assertion below ties to the size of the record's table.
    for (uint32_t index = 0; index < manager->recv_stream_count; ++index) {
        const uint32_t slot = manager->recv_streams[index].device_slot;
        OLBIN_RECV_STREAM_DIAGNOSTICS& copy = out->recv_streams[index];
        copy.device_slot = slot;
        copy.guid64 = slot < kMaxDeviceSlots ? manager->slots[slot].guid64 : 0;
    }
    return kIOReturnSuccess;
}

} // namespace

// The public header repeats these two driver values because its readers cannot include the
// driver's headers. settle_ticks is copied unconverted, so a differing marker would be misread as
// a tick count.
static_assert(kOlbinDiagnosticsNotSettled == kNotSettled);
static_assert(kOlbinDiagnosticsMaxStreams == kMaxStreams);

extern "C" __attribute__((visibility("default"))) bool
OlbinFirewireCopyDiagnostics(OLBIN_DRIVER_DIAGNOSTICS* out) {
    if (out == nullptr) {
        return false;
    }
    *out = OLBIN_DRIVER_DIAGNOSTICS{};
    // Written after the clearing and before the lookup, so the version is there even when no
    // manager is found.
    out->version = kOlbinDiagnosticsVersion;
    OSDictionary* matching = IOService::serviceMatching("OlbinFirewire");
    IOService* service = IOService::copyMatchingService(matching);
    OSSafeReleaseNULL(matching);
    auto* manager = OSDynamicCast(OlbinFirewire, service);
    IOWorkLoop* loop = manager != nullptr ? manager->getWorkLoop() : nullptr;
    if (loop != nullptr) {
        loop->runAction(&CopyDiagnostics, manager, out);
    }
    // The dynamic cast took no reference of its own, so this one keeps the manager alive and must
    // be dropped only after the action has finished with it.
    OSSafeReleaseNULL(service);
    return out->manager_found != 0;
}
