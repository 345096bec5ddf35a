/*
 * Calls the driver module's control entry on a simulated thread and hands back its result. One
 * table ties each operation to its text name and to the module's code, so the name lookups and the
 * call share the same rows. A missing entry or a call that outlasts its limit becomes a
 * SimComputerError.
 */
#include "sim/computer/SimDriverControl.h"

#include "kext/loader/DriverLoader.h"
#include "shared/driver_module.h"
#include "sim/computer/SimComputer.h"
#include "sim/computer/SimComputerError.h"

#include <array>
#include <dlfcn.h>
#include <memory>
#include <string>

namespace olbin::sim {

namespace {

struct Named {
    SimDriverOperation operation;
    std::string_view name;
    uint32_t module_operation;
};

constexpr std::array<Named, 4> kOperations = {{
    {SimDriverOperation::rate, "rate", kOlbinFirewireControlRate},
    {SimDriverOperation::sync, "sync", kOlbinFirewireControlSync},
    {SimDriverOperation::master, "master", kOlbinFirewireControlMaster},
    {SimDriverOperation::opmode, "opmode", kOlbinFirewireControlOpMode},
}};

// An operation added to the enum needs its row in kOperations: a value without one falls through
// to the first row and acts as rate.
const Named& named(SimDriverOperation operation) {
    for (const Named& n : kOperations) {
        if (n.operation == operation) {
            return n;
        }
    }
    return kOperations[0];
}

} // namespace

std::string_view operation_name(SimDriverOperation operation) {
    return named(operation).name;
}

std::optional<SimDriverOperation> operation_named(std::string_view name) {
    for (const Named& n : kOperations) {
        if (n.name == name) {
            return n.operation;
        }
    }
    return std::nullopt;
}

IOReturn call_driver_control(SimComputer& computer, SimDriverOperation operation, uint64_t value,
                             kernel::Nanos limit) {
    void* module = computer.driver().module_handle();
    // A null handle is kept from dlsym, which on some platforms takes it as a search of the whole
    // program.
    auto* entry = module == nullptr ? nullptr
                                    : reinterpret_cast<OlbinFirewireModuleControlFn>(
                                          dlsym(module, kOlbinFirewireModuleControlEntry));
    if (entry == nullptr) {
        throw SimComputerError("the driver module has no control entry");
    }
    const uint32_t code = named(operation).module_operation;
    // Shared with the thread: on a time-out it may still run after this call has returned.
    auto result = std::make_shared<IOReturn>(kIOReturnNotReady);
    const bool finished = computer.machine().run_thread(
        "simhost-control", [entry, code, value, result] { *result = entry(code, value); }, limit);
    if (!finished) {
        // Whole milliseconds, rounded down: a limit of 1,500,000 ns reads as 1 ms.
        throw SimComputerError("the driver's work loop did not take " +
                               std::string(operation_name(operation)) + " within " +
                               std::to_string(limit.count() / 1000000) + " ms");
    }
    // The thread has finished, so this is the entry's own code; a failure the driver reports is
    // returned, not thrown.
    return *result;
}

} // namespace olbin::sim
