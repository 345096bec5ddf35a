// Where the driver reaches the isochronous side of a unit's FireWire bus: the bus's factories
// for channels and local ports, its link's DCL pools and DMA address mask, and the speed of the
// unit's node.
//
// The family's nubs do not lead to the isochronous bus by themselves on this platform, so the
// computer's builder (a test world, the simulated host) attaches the isochronous side of each
// physical bus here before the driver streams on it. Each loaded copy of the driver keeps its
// own attachments (at most kMaxIsochBuses), like every other process-wide state of the driver.
//
// Threads: attach and detach while the machine does not run, or on a simulated thread; the
// lookups from the work loop.
#pragma once

#include "platform/firewire/IOFireWireFamilyCommon.h"
#include "shared/driver_module.h"

#include <cstdint>

class IOFireWireNub;

namespace olbin::firewire {
class FireWireBus;
class FireWireIsochBus;
} // namespace olbin::firewire

inline constexpr uint32_t kMaxIsochBuses = 8;

// Makes `isoch` the isochronous side of `bus`; null detaches it. False when all
// kMaxIsochBuses places are taken. The module's OlbinFirewireAttachIsochBus entry
// (shared/driver_module.h) is the same for a program that loads the module.
bool VorlAttachIsochBus(olbin::firewire::FireWireBus& bus,
                        olbin::firewire::FireWireIsochBus* isoch);

// The isochronous side of the bus `nub` is on; null when none is attached or the nub has no
// bus.
olbin::firewire::FireWireIsochBus* VorlIsochBusOf(const IOFireWireNub* nub);

// The speed packets to and from `nub`'s node can use: the link's. The simulated bus has no
// slower cable between nodes. kFWSpeedInvalid without an isochronous bus.
IOFWSpeed VorlNodeSpeedOf(const IOFireWireNub* nub);
