// The driver's control operations as olbin-simhost calls them: the requested sample rate, clock
// source, clock master and operation mode, each passed to the bus manager's own setter through
// the loaded module's control entry (shared/driver_module.h), the way a control client's
// request would reach it.
//
// Threads: the thread that drives the computer, while it is not being run; the call runs the
// machine (virtual mode) or waits for it (real mode) until the setter has answered.
#pragma once

#include "platform/kernel/Clock.h"
#include "platform/kernel/IOReturn.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace olbin::sim {

class SimComputer;

enum class SimDriverOperation { rate, sync, master, opmode };

// "rate", "sync", "master", "opmode".
std::string_view operation_name(SimDriverOperation operation);
std::optional<SimDriverOperation> operation_named(std::string_view name);

// One control operation at a time of the run (olbin-simhost --at SECONDS:OPERATION=VALUE).
struct SimControlAction {
    kernel::Nanos at{0};
    SimDriverOperation operation = SimDriverOperation::rate;
    // CLOCK, SYNC or OP_MODE index, or the master's GUID (all ones: none).
    uint64_t value = 0;
};

// Runs the operation on the computer's driver and answers the setter's result
// (kIOReturnNotReady when no bus manager is active). SimComputerError when the driver module
// has no control entry or its work loop does not answer within `limit` of machine time.
IOReturn call_driver_control(SimComputer& computer, SimDriverOperation operation, uint64_t value,
                             kernel::Nanos limit = std::chrono::seconds(60));

} // namespace olbin::sim
