// The driver module's published entry points: what a program that loads the module (the
// loader, the simulated host) finds by name in each loaded copy, and the only way it reaches
// the driver. The diagnostics entry and its record are in kext/OlbinFirewireDiagnostics.h.
//
// - Registration: the loader passes the class registry of the machine that loads the copy; the
//   module registers its classes there, so personalities and user-client classes can name them.
// - Control: the simulated host changes the bus settings the way a control client would, with
//   the bus manager's own setters; it cannot link the module's classes, which stay hidden
//   inside each copy.
// - Isochronous attach: the family's nubs do not lead to the isochronous bus by themselves on
//   this platform, so the computer's builder attaches the isochronous side of each physical
//   bus to the copy before the driver streams on it.
#pragma once

#include "platform/kernel/IOReturn.h"

#include <cstdint>

namespace olbin::kernel {
class ClassRegistry;
}

namespace olbin::firewire {
class FireWireBus;
class FireWireIsochBus;
} // namespace olbin::firewire

// Name of the registration entry for dlsym.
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

// Name of the isochronous attach entry for dlsym. Each loaded copy keeps its own attachments.
inline constexpr const char kOlbinFirewireAttachIsochBusEntry[] = "OlbinFirewireAttachIsochBus";

extern "C" {
// Makes `isoch` the isochronous side of `bus` in this copy; null detaches it. False when all
// the copy's places are taken. Call while the machine does not run, or on a simulated thread.
using OlbinFirewireAttachIsochBusFn = bool (*)(olbin::firewire::FireWireBus* bus,
                                               olbin::firewire::FireWireIsochBus* isoch);
bool OlbinFirewireAttachIsochBus(olbin::firewire::FireWireBus* bus,
                                 olbin::firewire::FireWireIsochBus* isoch);
}
