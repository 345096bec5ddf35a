#include "platform/firewire/IOFWReadCommand.h"

#include "platform/kernel/IOMemoryDescriptor.h"

using olbin::firewire::FireWireOutcome;
using olbin::firewire::FireWireRequest;
using olbin::firewire::FireWireTransactionKind;

OSDefineMetaClassAndStructors(IOFWReadCommand, IOFWAsyncCommand)

    bool IOFWReadCommand::initAll(IOFireWireNub* device, FWAddress devAddress,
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

void IOFWReadCommand::free() {
    OSSafeReleaseNULL(memory_);
    IOFWAsyncCommand::free();
}

IOReturn IOFWReadCommand::checkOperands() const {
    const IOByteCount length = memory_->getLength();
    if (length == 0 || length > kFWMaxReadBlockBytes)
        return kIOReturnBadArgument;
    return kIOReturnSuccess;
}

FireWireRequest IOFWReadCommand::makeRequest() {
    FireWireRequest request;
    const auto length = static_cast<uint32_t>(memory_->getLength());
    const bool quadlet = length == 4 && getAddress().addressLo % 4 == 0;
    request.kind =
        quadlet ? FireWireTransactionKind::read_quadlet : FireWireTransactionKind::read_block;
    request.length = length;
    return request;
}

IOReturn IOFWReadCommand::takeOutcome(const FireWireOutcome& outcome) {
    const IOByteCount copied = memory_->writeBytes(0, outcome.data.data(), outcome.data.size());
    setBytesTransferred(static_cast<UInt32>(copied));
    return kIOReturnSuccess;
}
