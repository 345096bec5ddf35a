// A write of a memory descriptor's bytes into a node's address space: a quadlet write for 4
// quadlet-aligned bytes, a block write otherwise, at most kFWMaxWriteBlockBytes (2048, the S400
// payload limit) per command; a longer or empty payload is refused with kIOReturnBadArgument.
// The bytes go out as they are in the descriptor (the caller puts quadlets in bus order).
//
// Threads: as IOFWCommand.
#pragma once

#include "platform/firewire/IOFWMemoryCommand.h"

class IOFWWriteCommand : public IOFWMemoryCommand {
    OSDeclareDefaultStructors(IOFWWriteCommand)

protected:
    // ^ IOFWMemoryCommand
    IOByteCount maxPayloadBytes() const override;

    // ^ IOFWAsyncCommand
    olbin::firewire::FireWireRequest makeRequest() override;
    IOReturn takeOutcome(const olbin::firewire::FireWireOutcome& outcome) override;
};
