/*
 * Builds a write request from a descriptor's bytes and reports the full length once it succeeds.
 */
#include "platform/firewire/IOFWWriteCommand.h"

#include "platform/kernel/IOMemoryDescriptor.h"

using olbin::firewire::FireWireOutcome;
using olbin::firewire::FireWireRequest;
using olbin::firewire::FireWireTransactionKind;

OSDefineMetaClassAndStructors(IOFWWriteCommand, IOFWMemoryCommand)

    IOByteCount IOFWWriteCommand::maxPayloadBytes() const {
    return kFWMaxWriteBlockBytes;
}

FireWireRequest IOFWWriteCommand::makeRequest() {
    FireWireRequest request;
    IOMemoryDescriptor* memory = getMemoryDescriptor();
    const auto length = static_cast<uint32_t>(memory->getLength());
    request.kind =
        isQuadlet() ? FireWireTransactionKind::write_quadlet : FireWireTransactionKind::write_block;
    request.data.resize(length);
    // The request gets its own copy, so later changes to the descriptor do not affect it. The
    // buffer must be resized first, as readBytes() fills existing storage.
    memory->readBytes(0, request.data.data(), length);
    return request;
}

IOReturn IOFWWriteCommand::takeOutcome(const FireWireOutcome&) {
    setBytesTransferred(static_cast<UInt32>(getMemoryDescriptor()->getLength()));
    return kIOReturnSuccess;
}
