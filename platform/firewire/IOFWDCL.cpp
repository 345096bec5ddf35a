/*
 * Holds a DCL's own copy of its data ranges and checks each new list before it replaces the old
 * one. The limit on total bytes comes from the subclass through maxSize(), so one check serves
 * both packet kinds.
 */
#include "platform/firewire/IOFWDCL.h"

#include "platform/firewire/IsochPacket.h"

#include <algorithm>

OSDefineMetaClassAndAbstractStructors(IOFWDCL, OSObject)
    OSDefineMetaClassAndStructors(IOFWSendPacketDCL, IOFWDCL)
        OSDefineMetaClassAndStructors(IOFWReceivePacketDCL, IOFWDCL)

            bool IOFWDCL::rangesValid(UInt32 count, const IOVirtualRange* ranges,
                                      IOByteCount maxSize) {
    if (count == 0 || count > kFWDCLMaxRanges || ranges == nullptr) {
        return false;
    }
    IOByteCount total = 0;
    for (UInt32 i = 0; i < count; ++i) {
        // An empty range may have a null address, as no byte of it is touched.
        if (ranges[i].length > 0 && ranges[i].address == 0) {
            return false;
        }
        // total never exceeds maxSize, so the subtraction cannot wrap and no oversized sum is
        // formed. With maxSize 100, ranges of 60 and 50 fail at the second: 50 > 40.
        if (ranges[i].length > maxSize - total) {
            return false;
        }
        total += ranges[i].length;
    }
    return true;
}

bool IOFWDCL::initWithPool(IOFWDCLPool* pool, UInt32 programIndex, Kind kind, UInt32 rangeCount,
                           const IOVirtualRange* ranges) {
    if (!OSObject::init()) {
        return false;
    }
    pool_ = pool;
    programIndex_ = programIndex;
    kind_ = kind;
    return setRanges(rangeCount, ranges) == kIOReturnSuccess;
}

IOReturn IOFWDCL::setRanges(UInt32 count, const IOVirtualRange* ranges) {
    if (!rangesValid(count, ranges, maxSize())) {
        return kIOReturnBadArgument;
    }
    // Runs only after the whole list has passed, so a refusal leaves no half-replaced list.
    std::copy_n(ranges, count, ranges_);
    rangeCount_ = count;
    return kIOReturnSuccess;
}

UInt32 IOFWDCL::getRanges(UInt32 maxRanges, IOVirtualRange* ranges) const {
    if (ranges != nullptr) {
        // The result can exceed what was copied: with 5 ranges and maxRanges 2, two are copied and
        // 5 is returned. A null array just asks for the count.
        std::copy_n(ranges_, std::min(maxRanges, rangeCount_), ranges);
    }
    return rangeCount_;
}

IOByteCount IOFWDCL::getSize() const {
    IOByteCount total = 0;
    for (UInt32 i = 0; i < rangeCount_; ++i) {
        total += ranges_[i].length;
    }
    return total;
}

void IOFWDCL::ran(UInt32 cycleTime) {
    if (timeStampPtr_ != nullptr) {
        *timeStampPtr_ = cycleTime;
    }
}

IOByteCount IOFWSendPacketDCL::maxSize() const {
    return olbin::firewire::kMaxIsochPayloadBytes;
}

IOByteCount IOFWReceivePacketDCL::maxSize() const {
    // The header bytes come on top of the payload limit, so a buffer can hold both the packet
    // information and a payload of the largest size.
    return olbin::firewire::kMaxIsochPayloadBytes + headerBytes_;
}
