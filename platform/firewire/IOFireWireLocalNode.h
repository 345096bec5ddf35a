// The computer's own node on a bus: the controller's first client, with the controller's
// "GUID" as a number. Drivers find the controller they hang under by walking from a unit to
// its device, to the controller, and to the controller's first child, this node. Pseudo
// address spaces live in its address space.
//
// Simulated threads and inline events of the bus's machine.
#pragma once

#include "platform/firewire/IOFireWireNub.h"

class IOFireWireLocalNode : public IOFireWireNub {
    OSDeclareDefaultStructors(IOFireWireLocalNode)

public:
    // Retained for the caller, not yet attached.
    static IOFireWireLocalNode* withGUID(IOFireWireController* controller, UInt64 guid);

    UInt64 getGUID() const { return guid_; }

private:
    UInt64 guid_ = 0;
};
