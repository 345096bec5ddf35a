// One unit directory of a remote node: the service that drivers of a device family match
// against. A client of its IOFireWireDevice; carries the node's "GUID" and "Vendor_ID" and the
// unit's "Model_ID", "Unit_Spec_Id" and "Unit_SW_Version" as numbers.
//
// Matching: a personality's keys among those five must equal the unit's values (compared as
// numbers). Suspend and resume messages from the device are passed on to the unit's clients.
//
// Simulated threads and inline events of the bus's machine.
#pragma once

#include "platform/firewire/FireWireNodeHardware.h"
#include "platform/firewire/IOFireWireNub.h"

class IOFireWireDevice;

class IOFireWireUnit : public IOFireWireNub {
    OSDeclareDefaultStructors(IOFireWireUnit)

public:
    // A unit of `device` (node id and generation taken from it), not yet attached; retained
    // for the caller.
    static IOFireWireUnit* withDirectory(IOFireWireDevice* device,
                                         const olbin::firewire::FireWireUnitDirectory& directory);

    // The device this unit belongs to (its provider), or null once detached.
    IOFireWireDevice* getDevice() const;

    // ^ IOService
    bool matchPropertyTable(OSDictionary* table, SInt32* score) override;
    bool matchPropertyTable(OSDictionary* table) override;
    IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;
};
