/*
 * Supplies the compare-and-swap parts that the asynchronous base calls during a submit. Operands
 * are stored in bus order as given and become host-order numbers only when the request is built or
 * the result is compared. haveOld_ guards the answer: takeOutcome() sets it, while new operands or
 * a new request clear it, so locked() does not judge an old value against operands it was not
 * fetched for.
 */
#include "platform/firewire/IOFWCompareAndSwapCommand.h"

#include <arpa/inet.h>

using olbin::firewire::FireWireOutcome;
using olbin::firewire::FireWireRequest;
using olbin::firewire::FireWireTransactionKind;

OSDefineMetaClassAndStructors(IOFWCompareAndSwapCommand, IOFWAsyncCommand)

    namespace {

    constexpr int kQuadletsPerOperand = 2;

    // Two bus-order quadlets (most significant first) as a number.
    UInt64 octlet_from_bus(const UInt32* quadlets) {
        // Widened to 64 bits before the shift, as shifting a 32-bit value by 32 is undefined.
        // Bytes 00 00 00 01 and 00 00 00 02 give 0x0000000100000002.
        return (UInt64{ntohl(quadlets[0])} << 32) | ntohl(quadlets[1]);
    }

} // namespace

bool IOFWCompareAndSwapCommand::initAll(IOFireWireNub* device, FWAddress devAddress,
                                        const UInt32* cmpVal, const UInt32* newVal, int size,
                                        FWDeviceCallback completion, void* refcon,
                                        bool failOnReset) {
    if (!initAsync(device, devAddress, completion, refcon, failOnReset))
        return false;
    // Refused operands are kept as refused: the submit answers kIOReturnBadArgument.
    setValues(cmpVal, newVal, size);
    return true;
}

IOReturn IOFWCompareAndSwapCommand::setValues(const UInt32* cmpVal, const UInt32* newVal,
                                              int size) {
    if (Busy())
        return kIOReturnBusy;
    // The old value belongs to the previous operands, and compare_ is about to change under it.
    haveOld_ = false;
    if (cmpVal == nullptr || newVal == nullptr || size != kQuadletsPerOperand) {
        // A size of 0 marks the operands as refused, so checkOperands() turns down each submit
        // until a valid pair is set.
        size_ = 0;
        return kIOReturnBadArgument;
    }
    size_ = size;
    for (int i = 0; i < kQuadletsPerOperand; ++i) {
        compare_[i] = cmpVal[i];
        new_[i] = newVal[i];
    }
    return kIOReturnSuccess;
}

IOReturn IOFWCompareAndSwapCommand::checkOperands() const {
    if (size_ != kQuadletsPerOperand)
        return kIOReturnBadArgument;
    // The low 32 bits are enough, since 4 divides 2^32: a low part of 0x404 passes, 0x406 does
    // not.
    if (getAddress().addressLo % 4 != 0)
        return kIOReturnNotAligned;
    return kIOReturnSuccess;
}

FireWireRequest IOFWCompareAndSwapCommand::makeRequest() {
    // If this transaction fails, takeOutcome() is not called and locked() keeps answering false.
    haveOld_ = false;
    FireWireRequest request;
    request.kind = FireWireTransactionKind::lock_compare_swap64;
    request.expected = octlet_from_bus(compare_);
    request.desired = octlet_from_bus(new_);
    return request;
}

IOReturn IOFWCompareAndSwapCommand::takeOutcome(const FireWireOutcome& outcome) {
    old_ = outcome.old_value;
    haveOld_ = true;
    // The octlet the node was asked to take.
    setBytesTransferred(sizeof(UInt64));
    return kIOReturnSuccess;
}

bool IOFWCompareAndSwapCommand::locked(UInt32* oldVal) {
    if (!haveOld_ || Busy())
        return false;
    if (oldVal != nullptr) {
        oldVal[0] = htonl(static_cast<UInt32>(old_ >> 32));
        oldVal[1] = htonl(static_cast<UInt32>(old_));
    }
    // The node swaps exactly when the value it held equals the compare value. With compare 5, an
    // old value of 5 means swapped; an old value of 7 means refused, and 7 is what the caller can
    // compare with next.
    return old_ == octlet_from_bus(compare_);
}
