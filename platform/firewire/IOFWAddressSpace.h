// A range of the local node's address space that answers other nodes' requests. Active spaces
// are in the controller's address map; requests that fall into none get an address error.
//
// doRead and doWrite run in the FireWire context (an inline event): no blocking, no gate.
// activate and deactivate: simulated threads and inline events.
#pragma once

#include "platform/firewire/IOFireWireFamilyCommon.h"
#include "platform/kernel/OSObject.h"

class IOFireWireController;
class IOMemoryDescriptor;

class IOFWAddressSpace : public OSObject {
    OSDeclareAbstractStructors(IOFWAddressSpace)

public:
    // Joins the controller's address map. kIOReturnSuccess (also when already active),
    // kIOReturnNoDevice when the controller has stopped.
    virtual IOReturn activate();
    // Leaves the map; requests to the range get an address error from now on.
    virtual void deactivate();
    bool isActive() const { return active_; }

    // The first byte, with the local node's id of the generation the space was made in.
    FWAddress getBase() const { return base_; }
    UInt32 getLength() const { return length_; }
    // True when `len` bytes at the 48-bit `offset` lie inside the range.
    bool contains(UInt64 offset, UInt32 len) const;

    // A request for `len` bytes at `addr`, all of them inside the range. Answers a response
    // code; a read that answers kFWResponseComplete points `*buf` and `*offset` at the bytes.
    virtual UInt32 doRead(UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len,
                          IOMemoryDescriptor** buf, IOByteCount* offset,
                          IOFWRequestRefCon refcon) = 0;
    virtual UInt32 doWrite(UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len,
                           const void* buf, IOFWRequestRefCon refcon) = 0;

protected:
    // Takes a reference on `controller`.
    bool initAddressSpace(IOFireWireController* controller, FWAddress base, UInt32 length);
    void free() override;

    IOFireWireController* controller_ = nullptr;

private:
    FWAddress base_;
    UInt32 length_ = 0;
    bool active_ = false;
};
