/*
 * Creates DCLs and owns them until the pool itself is freed. Each allocation sets the fields
 * special to its kind, then goes through adopt(), which initialises the DCL and appends it to
 * dcls_. The position in that list is the DCL's program index, so entries are neither removed nor
 * reordered while the pool lives.
 */
#include "platform/firewire/IOFWDCLPool.h"

OSDefineMetaClassAndStructors(IOFWDCLPool, OSObject)

    IOFWDCLPool* IOFWDCLPool::withCapacity(UInt32 capacity) {
    auto* pool = OSTypeAlloc(IOFWDCLPool);
    if (!pool->initWithCapacity(capacity)) {
        pool->release();
        return nullptr;
    }
    return pool;
}

bool IOFWDCLPool::initWithCapacity(UInt32 capacity) {
    if (!OSObject::init() || capacity > kFWDCLPoolMaxDCLs) {
        return false;
    }
    // Only reserves room: the list may grow past capacity, up to the kFWDCLPoolMaxDCLs limit that
    // adopt() enforces.
    dcls_.reserve(capacity);
    return true;
}

void IOFWDCLPool::free() {
    for (IOFWDCL* dcl : dcls_) {
        dcl->release();
    }
    dcls_.clear();
    OSObject::free();
}

void IOFWDCLPool::setCurrentTagAndSync(UInt8 tag, UInt8 sync) {
    // Keeps the low two bits of the tag and, below, the low four of sync: tag 5 becomes 1 and sync
    // 0x12 becomes 2.
    tag_ = tag & 3;
    sync_ = sync & 0xF;
}

bool IOFWDCLPool::adopt(IOFWDCL* dcl, IOFWDCL::Kind kind, UInt32 rangesCount,
                        const IOVirtualRange* ranges) {
    // Takes over the caller's reference either way: kept in the list on success, released on
    // failure, after which the caller must not use the pointer. The size before the append is the
    // new index, so a failed allocation leaves no gap in the numbering.
    if (dcls_.size() >= kFWDCLPoolMaxDCLs ||
        !dcl->initWithPool(this, static_cast<UInt32>(dcls_.size()), kind, rangesCount, ranges)) {
        dcl->release();
        return false;
    }
    dcls_.push_back(dcl);
    return true;
}

IOFWSendPacketDCL* IOFWDCLPool::allocateSendPacket(UInt32 rangesCount,
                                                   const IOVirtualRange* ranges) {
    auto* dcl = OSTypeAlloc(IOFWSendPacketDCL);
    dcl->tag_ = tag_;
    dcl->sync_ = sync_;
    return adopt(dcl, IOFWDCL::Kind::sendPacket, rangesCount, ranges) ? dcl : nullptr;
}

IOFWReceivePacketDCL* IOFWDCLPool::allocateReceivePacket(UInt32 headerBytes, UInt32 rangesCount,
                                                         const IOVirtualRange* ranges) {
    if (headerBytes != 0 && headerBytes != 4 && headerBytes != 8) {
        return nullptr;
    }
    // The header bytes must fit the ranges; the rest of the list is checked by the DCL.
    if (ranges != nullptr && rangesCount <= kFWDCLMaxRanges) {
        IOByteCount total = 0;
        for (UInt32 i = 0; i < rangesCount; ++i) {
            total += ranges[i].length;
        }
        // With headerBytes 8, ranges of 4 and 2 bytes total 6 and are refused; 4 and 4 pass and
        // leave no room for payload.
        if (total < headerBytes) {
            return nullptr;
        }
    }
    auto* dcl = OSTypeAlloc(IOFWReceivePacketDCL);
    // Must be set before adopt(), because the range check there calls maxSize(), which adds
    // headerBytes_ to the limit.
    dcl->headerBytes_ = headerBytes;
    return adopt(dcl, IOFWDCL::Kind::receivePacket, rangesCount, ranges) ? dcl : nullptr;
}

IOFWDCL* IOFWDCLPool::getDCL(UInt32 index) const {
    return index < dcls_.size() ? dcls_[index] : nullptr;
}
