// One lock transaction with extended code compare-and-swap on 64 bits: when the octlet at the
// address equals the compare value it becomes the new value; either way the node answers the
// value it held before. The operands are two quadlets each in bus order (most significant
// quadlet first, each big-endian), as the caller passes them; only `size` 2 (64 bits) exists
// on this bus, any other is refused with kIOReturnBadArgument, and an address that is not
// quadlet-aligned with kIOReturnNotAligned.
//
// The status says whether the transaction completed, not whether the swap took place: that is
// locked()'s answer.
//
// Threads: as IOFWCommand.
#pragma once

#include "platform/firewire/IOFWAsyncCommand.h"

class IOFWCompareAndSwapCommand : public IOFWAsyncCommand {
    OSDeclareDefaultStructors(IOFWCompareAndSwapCommand)

public:
    virtual bool initAll(IOFireWireNub* device, FWAddress devAddress, const UInt32* cmpVal,
                         const UInt32* newVal, int size, FWDeviceCallback completion, void* refcon,
                         bool failOnReset);

    // Sets new operands for the next submit (same rules as initAll).
    virtual IOReturn setValues(const UInt32* cmpVal, const UInt32* newVal, int size);

    // After a completed transaction: true when the swap took place. `oldVal` (two quadlets)
    // receives the value before the transaction, in bus order. False, with `oldVal` untouched,
    // when the last transaction did not complete.
    virtual bool locked(UInt32* oldVal);

protected:
    // ^ IOFWAsyncCommand
    IOReturn checkOperands() const override;
    olbin::firewire::FireWireRequest makeRequest() override;
    IOReturn takeOutcome(const olbin::firewire::FireWireOutcome& outcome) override;

private:
    int size_ = 0;
    UInt32 compare_[2] = {};
    UInt32 new_[2] = {};
    UInt64 old_ = 0;
    bool haveOld_ = false;
};
