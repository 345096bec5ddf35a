// A node-level service of the FireWire family: the base of devices, their units and the local
// node. It knows its node's id and the bus generation that id belongs to, and makes the
// commands that reach its node and the pseudo address spaces through which nodes reach the
// host.
//
// Commands made here go to this nub's node (the node id of the address passed in is replaced).
// They capture the node id and generation current at creation; with `failOnReset` false they
// take the then current ones again at every submit.
//
// Simulated threads and inline events of the bus's machine.
#pragma once

#include "platform/firewire/IOFireWireFamilyCommon.h"
#include "platform/kernel/IOService.h"

class IOFireWireBus;
class IOFireWireController;
class IOFWCompareAndSwapCommand;
class IOFWPseudoAddressSpace;
class IOFWReadCommand;
class IOFWWriteCommand;
class IOMemoryDescriptor;

class IOFireWireNub : public IOService {
    OSDeclareAbstractStructors(IOFireWireNub)

public:
    // The node id and the generation it is valid in. kIOReturnSuccess.
    virtual IOReturn getNodeIDGeneration(UInt32& generation, UInt16& nodeID) const;
    // The same plus the local node's id in that generation.
    virtual IOReturn getNodeIDGeneration(UInt32& generation, UInt16& nodeID, UInt16& localID) const;

    IOFireWireBus* getBus() const;
    IOFireWireController* getController() const { return controller_; }

    // ^ Commands, retained for the caller; null when the nub has no controller.
    // Reads `hostMem->getLength()` bytes into `hostMem`.
    virtual IOFWReadCommand* createReadCommand(FWAddress devAddress, IOMemoryDescriptor* hostMem,
                                               FWDeviceCallback completion = nullptr,
                                               void* refcon = nullptr, bool failOnReset = false);
    // Writes all of `hostMem`.
    virtual IOFWWriteCommand* createWriteCommand(FWAddress devAddress, IOMemoryDescriptor* hostMem,
                                                 FWDeviceCallback completion = nullptr,
                                                 void* refcon = nullptr, bool failOnReset = false);
    // A lock transaction of `size` quadlets (2: one 64-bit compare-and-swap); `cmpVal` and
    // `newVal` hold the operands in bus order.
    virtual IOFWCompareAndSwapCommand*
    createCompareAndSwapCommand(FWAddress devAddress, const UInt32* cmpVal, const UInt32* newVal,
                                int size, FWDeviceCallback completion = nullptr,
                                void* refcon = nullptr, bool failOnReset = false);

    // A pseudo address space of `len` bytes in the local node's address space, at an address
    // the family picks and writes to `*addr` (node id = the local node's). Not active until
    // activate(). Retained for the caller; null for a length of 0 or without a controller.
    virtual IOFWPseudoAddressSpace* createPseudoAddressSpace(FWAddress* addr, UInt32 len,
                                                             FWReadCallback reader,
                                                             FWWriteCallback writer, void* refcon);

    // ^ Family: kept current by the controller at bus resets.
    virtual void setNodeIDGeneration(UInt32 generation, UInt16 nodeID);

protected:
    // Takes a reference on `controller`.
    bool initNub(IOFireWireController* controller, OSDictionary* properties);
    void free() override;

    IOFireWireController* controller_ = nullptr;
    UInt32 generation_ = 0;
    UInt16 nodeID_ = 0;
};
