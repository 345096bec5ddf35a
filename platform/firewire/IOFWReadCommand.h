// A read of a node's address space into a memory descriptor: a quadlet read for 4 quadlet-
// aligned bytes, a block read otherwise, at most kFWMaxReadBlockBytes (512) per command; longer
// reads are the caller's to split and are refused with kIOReturnBadArgument.
//
// On success getBytesTransferred() tells how many bytes the response carried, which may be
// fewer than asked for (a short block); the status is still kIOReturnSuccess and callers
// compare. The bytes land in the descriptor as they came off the bus (big-endian quadlets).
//
// Threads: as IOFWCommand.
#pragma once

#include "platform/firewire/IOFWAsyncCommand.h"

class IOMemoryDescriptor;

class IOFWReadCommand : public IOFWAsyncCommand {
    OSDeclareDefaultStructors(IOFWReadCommand)

        public :
        // Takes a reference on `hostMem`; the read moves hostMem->getLength() bytes.
        virtual bool initAll(IOFireWireNub* device, FWAddress devAddress,
                             IOMemoryDescriptor* hostMem, FWDeviceCallback completion, void* refcon,
                             bool failOnReset);

    IOMemoryDescriptor* getMemoryDescriptor() const { return memory_; }

protected:
    void free() override;

    // ^ IOFWAsyncCommand
    IOReturn checkOperands() const override;
    olbin::firewire::FireWireRequest makeRequest() override;
    IOReturn takeOutcome(const olbin::firewire::FireWireOutcome& outcome) override;

private:
    IOMemoryDescriptor* memory_ = nullptr;
};
