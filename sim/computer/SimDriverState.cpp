/*
 * Turns the diagnostics record of the loaded driver module into a SimDriverState that owns its
 * strings and vectors. Both ways in look the entry up with dlsym, let it fill a record and check
 * the version before from_record() reads the rest. read() starts a simulated thread for the call
 * and throws on failure, while copy_here() calls the entry directly and returns false.
 */
#include "sim/computer/SimDriverState.h"

#include "kext/OlbinFirewireDiagnostics.h"
#include "platform/kernel/Machine.h"
#include "sim/computer/SimComputerError.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <memory>

namespace olbin::sim {

namespace {

// The header has its own copy of this constant, so a change on the kext side stops the build here.
static_assert(kNotSettledTicks == kOlbinDiagnosticsNotSettled);

// strnlen() stops at the field's end, so a nickname that fills its array without a terminator is
// not read past it.
std::string bounded_text(const char* field, size_t bytes) {
    return std::string(field, strnlen(field, bytes));
}

SimDriverState from_record(const OLBIN_DRIVER_DIAGNOSTICS& record) {
    SimDriverState out;
    out.manager_found = record.manager_found != 0;
    out.interface_ready = record.interface_ready;
    out.bus.rate_index = record.rate_index;
    out.bus.sync = record.sync;
    out.bus.master_guid = record.master_guid64;
    out.bus.op_mode = record.op_mode;
    out.bus.restarts = record.restarts;
    out.bus.settle_ticks = record.settle_ticks;
    out.bus.tx_errors = record.tx_errors;
    out.bus.rx_errors = record.rx_errors;
    out.bus.sequence_errors = record.sequence_errors;
    out.bus.reference_locked = record.reference_locked != 0;
    // The count comes from the module, so it is capped at the number of device slots before it
    // indexes the array.
    const uint32_t count = std::min<uint32_t>(record.slot_count, pelm::vorl::kDeviceSlots);
    for (uint32_t i = 0; i < count; ++i) {
        const OLBIN_SLOT_DIAGNOSTICS& slot = record.slots[i];
        SimDriverSlot copy;
        copy.slot = slot.slot;
        copy.guid = slot.guid64;
        copy.state = slot.state;
        copy.nickname = bounded_text(slot.nickname, sizeof(slot.nickname));
        copy.node = slot.node;
        copy.generation = slot.generation;
        copy.bus_controller_id = slot.bus_controller_id;
        copy.has_notify_address = slot.has_notify_address != 0;
        copy.notify_high = slot.notify_high;
        copy.notify_low = slot.notify_low;
        out.slots.push_back(std::move(copy));
    }
    // Capped for the same reason: a larger count would index past recv_streams.
    const uint32_t streams =
        std::min<uint32_t>(record.recv_stream_count, kOlbinDiagnosticsMaxStreams);
    for (uint32_t i = 0; i < streams; ++i) {
        out.recv_streams.push_back(
            {record.recv_streams[i].device_slot, record.recv_streams[i].guid64});
    }
    return out;
}

// Null for a null handle as well as for a missing symbol. The null handle is caught first because
// dlsym() may give it a meaning of its own and search elsewhere.
OlbinFirewireCopyDiagnosticsFn find_entry(void* module_handle) {
    return reinterpret_cast<OlbinFirewireCopyDiagnosticsFn>(
        module_handle == nullptr ? nullptr
                                 : dlsym(module_handle, kOlbinFirewireCopyDiagnosticsEntry));
}

} // namespace

bool SimDriverState::copy_here(void* module_handle, SimDriverState* out) {
    const OlbinFirewireCopyDiagnosticsFn copy = find_entry(module_handle);
    if (copy == nullptr) {
        return false;
    }
    OLBIN_DRIVER_DIAGNOSTICS record{};
    copy(&record);
    // The other fields are read only once the version matches, because another version may lay
    // them out differently. `out` is assigned after this check.
    if (record.version != kOlbinDiagnosticsVersion) {
        return false;
    }
    *out = from_record(record);
    return true;
}

SimDriverState SimDriverState::read(kernel::Machine& machine, void* module_handle,
                                    kernel::Nanos limit) {
    const OlbinFirewireCopyDiagnosticsFn copy = find_entry(module_handle);
    if (copy == nullptr) {
        throw SimComputerError(std::string("the driver module has no ") +
                               kOlbinFirewireCopyDiagnosticsEntry + " entry");
    }
    // Shared with the thread: on a time-out it may still run after this call has returned.
    auto record = std::make_shared<OLBIN_DRIVER_DIAGNOSTICS>();
    const bool finished = machine.run_thread(
        "simhost-driver-state", [record, copy] { copy(record.get()); }, limit);
    // Must come before any look at the record: after a time-out the thread may still be writing to
    // it.
    if (!finished) {
        throw SimComputerError("the driver's work loop did not answer within " +
                               std::to_string(limit.count() / 1000000) + " ms");
    }
    if (record->version != kOlbinDiagnosticsVersion) {
        throw SimComputerError("the driver's diagnostics record has version " +
                               std::to_string(record->version) + ", not " +
                               std::to_string(kOlbinDiagnosticsVersion));
    }
    return from_record(*record);
}

} // namespace olbin::sim
