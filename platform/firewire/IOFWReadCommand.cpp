/*
 * Turns a descriptor into a read request and copies the response back into it.
 */
#include "platform/firewire/IOFWReadCommand.h"

#include "platform/kernel/IOMemoryDescriptor.h"

using olbin::firewire::FireWireOutcome;
using olbin::firewire::FireWireRequest;
using olbin::firewire::FireWireTransactionKind;

OSDefineMetaClassAndStructors(IOFWReadCommand, IOFWMemoryCommand)

    IOByteCount IOFWReadCommand::maxPayloadBytes() const {
    return kFWMaxReadBlockBytes;
}

FireWireRequest IOFWReadCommand::makeRequest() {
    FireWireRequest request;
    request.kind =
        isQuadlet() ? FireWireTransactionKind::read_quadlet : FireWireTransactionKind::read_block;
    // Only the length is filled in here, as a read carries no payload outward.
    request.length = static_cast<uint32_t>(getMemoryDescriptor()->getLength());
    return request;
}

IOReturn IOFWReadCommand::takeOutcome(const FireWireOutcome& outcome) {
    const IOByteCount copied =
        getMemoryDescriptor()->writeBytes(0, outcome.data.data(), outcome.data.size());
    // Reports what the descriptor took, not what was asked for: a 100-byte response to a 512-byte
    // read gives at most 100.
    setBytesTransferred(static_cast<UInt32>(copied));
    return kIOReturnSuccess;
}
