/*
 * Forwards reads and writes of an address range to a pair of callbacks. readWrite() stores them
 * with one shared refcon, which doRead() and doWrite() pass as the first argument; the request's
 * own refcon goes last.
 */
#include "platform/firewire/IOFWPseudoAddressSpace.h"

OSDefineMetaClassAndStructors(IOFWPseudoAddressSpace, IOFWAddressSpace)

    IOFWPseudoAddressSpace* IOFWPseudoAddressSpace::readWrite(IOFireWireController* controller,
                                                              FWAddress base, UInt32 length,
                                                              FWReadCallback reader,
                                                              FWWriteCallback writer,
                                                              void* refcon) {
    auto* space = new IOFWPseudoAddressSpace;
    // On failure the new object is released here, so the caller gets either null or a reference it
    // owns.
    if (!space->initAddressSpace(controller, base, length)) {
        space->release();
        return nullptr;
    }
    space->reader_ = reader;
    space->writer_ = writer;
    space->refcon_ = refcon;
    return space;
}

UInt32 IOFWPseudoAddressSpace::doRead(UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len,
                                      IOMemoryDescriptor** buf, IOByteCount* offset,
                                      IOFWRequestRefCon refcon) {
    // Either callback may be null, which makes the space write-only or read-only to other nodes.
    if (reader_ == nullptr)
        return kFWResponseTypeError;
    return reader_(refcon_, nodeID, speed, addr, len, buf, offset, refcon);
}

UInt32 IOFWPseudoAddressSpace::doWrite(UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len,
                                       const void* buf, IOFWRequestRefCon refcon) {
    if (writer_ == nullptr)
        return kFWResponseTypeError;
    return writer_(refcon_, nodeID, speed, addr, len, buf, refcon);
}
