/*
 * Ties a memory descriptor to an asynchronous transaction: initAll() retains it, checkOperands()
 * bounds its length, and free() drops it.
 */
#include "platform/firewire/IOFWMemoryCommand.h"

#include "platform/kernel/IOMemoryDescriptor.h"

OSDefineMetaClassAndAbstractStructors(IOFWMemoryCommand, IOFWAsyncCommand)

    bool IOFWMemoryCommand::initAll(IOFireWireNub* device, FWAddress devAddress,
                                    IOMemoryDescriptor* hostMem, FWDeviceCallback completion,
                                    void* refcon, bool failOnReset) {
    if (hostMem == nullptr)
        return false;
    if (!initAsync(device, devAddress, completion, refcon, failOnReset))
        return false;
    // Taken only once the base init has succeeded; until then memory_ is null and free() has
    // nothing to release.
    hostMem->retain();
    memory_ = hostMem;
    return true;
}

void IOFWMemoryCommand::free() {
    OSSafeReleaseNULL(memory_);
    IOFWAsyncCommand::free();
}

IOReturn IOFWMemoryCommand::checkOperands() const {
    const IOByteCount length = memory_->getLength();
    if (length == 0 || length > maxPayloadBytes())
        return kIOReturnBadArgument;
    return kIOReturnSuccess;
}

bool IOFWMemoryCommand::isQuadlet() const {
    // Four bytes at 0x404 go as a quadlet, but at 0x402 as a block.
    return memory_->getLength() == 4 && getAddress().addressLo % 4 == 0;
}
