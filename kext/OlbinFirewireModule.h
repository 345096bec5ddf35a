// The driver module's entry points. The loader finds the registration by name in each loaded
// copy of the module and passes the class registry of the machine that loads it; the module
// registers its classes there, so personalities and user-client classes can name them.
//
// The control entry lets the simulated computer's host program change the bus settings the way
// a control client would, with the bus manager's own setters: it cannot link the module's
// classes, which stay hidden inside each copy.
#pragma once

#include "platform/kernel/IOReturn.h"

#include <cstdint>

namespace olbin::kernel {
class ClassRegistry;
}

// Name of the entry point for dlsym.
inline constexpr const char kOlbinFirewireModuleEntry[] = "OlbinFirewireModuleRegister";

extern "C" {
// Registers (with `add` true) or unregisters (false) every class of the driver. False when a
// class could not be added (one of that name exists) or removed; the others stay as done.
using OlbinFirewireModuleRegisterFn = bool (*)(olbin::kernel::ClassRegistry* registry, bool add);
bool OlbinFirewireModuleRegister(olbin::kernel::ClassRegistry* registry, bool add);
}

// Name of the control entry for dlsym, and its operations.
inline constexpr const char kOlbinFirewireModuleControlEntry[] = "OlbinFirewireModuleControl";
enum OlbinFirewireControlOperation : uint32_t {
    kOlbinFirewireControlRate = 0,   // SetNewSamplingRate(CLOCK)
    kOlbinFirewireControlSync = 1,   // SetNewClockSyncSource(SYNC)
    kOlbinFirewireControlMaster = 2, // SetNewMaster(GUID, all ones = none)
    kOlbinFirewireControlOpMode = 3, // SetOpMode(OP_MODE)
};

extern "C" {
// Runs `operation` with `value` on this copy's active bus manager, gated on its work loop, and
// answers the setter's result: kIOReturnNotReady without an active manager,
// kIOReturnBadArgument for an unknown operation. Call it from a simulated thread of the machine
// that loaded the copy; it waits while a restart holds the work loop.
using OlbinFirewireModuleControlFn = IOReturn (*)(uint32_t operation, uint64_t value);
IOReturn OlbinFirewireModuleControl(uint32_t operation, uint64_t value);
}
