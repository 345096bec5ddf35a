// The family's view of one FireWire bus, as drivers reach it through IOFireWireNub::getBus():
// the bus generation, the local node's id and the physical bus underneath. IOFireWireController
// is the one implementation.
//
// Simulated threads and inline events of the bus's machine.
#pragma once

#include "platform/firewire/IOFireWireFamilyCommon.h"
#include "platform/kernel/IOService.h"

namespace olbin::firewire {
class FireWireBus;
}

class IOFireWireBus : public IOService {
    OSDeclareAbstractStructors(IOFireWireBus)

public:
    // The current bus generation (it advances at every bus reset).
    virtual UInt32 getGeneration() const = 0;
    // Node id of the local node in the current generation.
    virtual UInt16 getLocalNodeID() const = 0;
    // True when `generation` is the current generation.

    // The simulated bus this controller drives.
    virtual olbin::firewire::FireWireBus& physicalBus() const = 0;
};
