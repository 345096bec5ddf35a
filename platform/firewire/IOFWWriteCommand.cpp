#include "platform/firewire/IOFWWriteCommand.h"

#include "platform/kernel/IOMemoryDescriptor.h"

using olbin::firewire::FireWireOutcome;
using olbin::firewire::FireWireRequest;
using olbin::firewire::FireWireTransactionKind;

OSDefineMetaClassAndStructors(IOFWWriteCommand, IOFWAsyncCommand)

    bool IOFWWriteCommand::initAll(IOFireWireNub* device, FWAddress devAddress,
                                   IOMemoryDescriptor* hostMem, FWDeviceCallback completion,
                                   void* refcon, bool failOnReset) {
    if (hostMem == nullptr)
        return false;
    if (!initAsync(device, devAddress, completion, refcon, failOnReset))
        return false;
    hostMem->retain();
    memory_ = hostMem;
    return true;
}

void IOFWWriteCommand::free() {
    OSSafeReleaseNULL(memory_);
    IOFWAsyncCommand::free();
}

IOReturn IOFWWriteCommand::checkOperands() const {
    const IOByteCount length = memory_->getLength();
    if (length == 0 || length > kFWMaxWriteBlockBytes)
        return kIOReturnBadArgument;
    return kIOReturnSuccess;
}

FireWireRequest IOFWWriteCommand::makeRequest() {
    FireWireRequest request;
    const auto length = static_cast<uint32_t>(memory_->getLength());
    const bool quadlet = length == 4 && getAddress().addressLo % 4 == 0;
    request.kind =
        quadlet ? FireWireTransactionKind::write_quadlet : FireWireTransactionKind::write_block;
    request.data.resize(length);
    memory_->readBytes(0, request.data.data(), length);
    return request;
}

IOReturn IOFWWriteCommand::takeOutcome(const FireWireOutcome&) {
    setBytesTransferred(static_cast<UInt32>(memory_->getLength()));
    return kIOReturnSuccess;
}
