// An address space served by callbacks: the family's pseudo address spaces, made with
// IOFireWireNub::createPseudoAddressSpace at an address the controller picks in the local
// node's space. Writes and reads of other nodes reach the callbacks in the FireWire context
// with the requester's node id and, through the request refcon (IOFWRequestInfo), the bus
// generation they arrived in. A missing callback answers kFWResponseTypeError for that kind of
// request. Lock requests are not served (type error).
//
// Threads: as IOFWAddressSpace.
#pragma once

#include "platform/firewire/IOFWAddressSpace.h"

class IOFWPseudoAddressSpace : public IOFWAddressSpace {
    OSDeclareDefaultStructors(IOFWPseudoAddressSpace)

public:
    // Made by the controller; retained for the caller, not active. Null for a length of 0.
    static IOFWPseudoAddressSpace* readWrite(IOFireWireController* controller, FWAddress base,
                                             UInt32 length, FWReadCallback reader,
                                             FWWriteCallback writer, void* refcon);


    // ^ IOFWAddressSpace
    UInt32 doRead(UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len,
                  IOMemoryDescriptor** buf, IOByteCount* offset, IOFWRequestRefCon refcon) override;
    UInt32 doWrite(UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len, const void* buf,
                   IOFWRequestRefCon refcon) override;

private:
    FWReadCallback reader_ = nullptr;
    FWWriteCallback writer_ = nullptr;
    void* refcon_ = nullptr;
};
