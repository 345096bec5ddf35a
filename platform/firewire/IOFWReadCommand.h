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

#include "platform/firewire/IOFWMemoryCommand.h"

class IOFWReadCommand : public IOFWMemoryCommand {
    OSDeclareDefaultStructors(IOFWReadCommand)

protected:
    // ^ IOFWMemoryCommand
    IOByteCount maxPayloadBytes() const override;

    // ^ IOFWAsyncCommand
    olbin::firewire::FireWireRequest makeRequest() override;
    IOReturn takeOutcome(const olbin::firewire::FireWireOutcome& outcome) override;
};
