// The common part of reads and writes: a transaction whose payload is a memory descriptor. It
// holds a reference on the descriptor, refuses an empty payload or one longer than the
// subclass's limit with kIOReturnBadArgument, and sends 4 bytes at a quadlet-aligned address as
// a quadlet transaction and everything else as a block.
//
// Threads: as IOFWCommand.
#pragma once

#include "platform/firewire/IOFWAsyncCommand.h"

class IOMemoryDescriptor;

class IOFWMemoryCommand : public IOFWAsyncCommand {
    OSDeclareAbstractStructors(IOFWMemoryCommand)

public:
    // Takes a reference on `hostMem`; the transaction moves hostMem->getLength() bytes.
    virtual bool initAll(IOFireWireNub* device, FWAddress devAddress, IOMemoryDescriptor* hostMem,
                         FWDeviceCallback completion, void* refcon, bool failOnReset);

    IOMemoryDescriptor* getMemoryDescriptor() const { return memory_; }

protected:
    void free() override;

    // ^ IOFWAsyncCommand
    IOReturn checkOperands() const override;

    // ^ Subclasses.
    // The longest payload one command may move, in bytes.
    virtual IOByteCount maxPayloadBytes() const = 0;

    // True when the payload goes as a quadlet transaction rather than a block.
    bool isQuadlet() const;

private:
    IOMemoryDescriptor* memory_ = nullptr;
};
