// One remote node of the bus as the family publishes it: a client of the controller, with the
// node's GUID, vendor and model from its configuration ROM as properties, and one
// IOFireWireUnit client per unit directory.
//
// The controller keeps its node id and generation current and brings it through bus resets:
// suspend (kIOMessageServiceIsSuspended to its clients, which the units pass on to theirs)
// when the bus resets, resume (kIOMessageServiceIsResumed) when the node was found again, and
// terminate when it was not.
//
// Simulated threads and inline events of the bus's machine.
#pragma once

#include "platform/firewire/FireWireNodeHardware.h"
#include "platform/firewire/IOFireWireNub.h"

#include <cstdint>

class IOFireWireDevice : public IOFireWireNub {
    OSDeclareDefaultStructors(IOFireWireDevice)

public:
    // A device for the node with `rom`, not yet attached; retained for the caller.
    static IOFireWireDevice* withConfigRom(IOFireWireController* controller,
                                           const olbin::firewire::FireWireConfigRom& rom);

    UInt64 getGUID() const { return guid_; }
    const olbin::firewire::FireWireConfigRom& configRom() const { return rom_; }
    // Attaches and registers one unit per unit directory, in ROM order.
    void publishUnits();

    // ^ Family: bus reset handling, called by the controller on its bus thread.
    bool isSuspended() const { return suspended_; }
    void setSuspended(bool suspended) { suspended_ = suspended; }

    // ^ IOFireWireNub: the units follow the device.
    void setNodeIDGeneration(UInt32 generation, UInt16 nodeID) override;

private:
    UInt64 guid_ = 0;
    olbin::firewire::FireWireConfigRom rom_;
    bool suspended_ = false;
};
