/*
 * Carries a user-space connection's calls over to the trace service. A version call becomes the
 * same request record a kernel client sends, and a message call becomes an append to one of the
 * logs. State blocks are handed out as memory descriptors, so the client can read them without
 * further calls. The calls depend on service_, which start sets and clientClose clears.
 */
#include "platform/trace/QLMTraceUserClient.h"

#include "platform/kernel/IOExternalMethodArguments.h"
#include "platform/trace/QLMTraceService.h"

#include <cstring>

namespace olbin::trace {

OSDefineMetaClassAndStructors(QLMTraceUserClient, IOUserClient)

    bool QLMTraceUserClient::start(IOService* provider) {
    if (!IOUserClient::start(provider))
        return false;
    // The cast gives null for a provider of another class, and start then fails.
    service_ = OSDynamicCast(QLMTraceService, provider);
    return service_ != nullptr;
}

IOReturn QLMTraceUserClient::externalMethod(uint32_t selector,
                                            IOExternalMethodArguments* arguments,
                                            IOExternalMethodDispatch*, OSObject*, void*) {
    if (service_ == nullptr)
        return kIOReturnNotOpen;
    switch (selector) {
    case kQLMUserMethodVersion: {
        // The same answer a kernel client's version request gets.
        IOExternalMethodArguments request{};
        request.version = kQLMMagic;
        request.selector = kQLMRequestVersion;
        request.structureOutput = arguments->structureOutput;
        request.structureOutputSize = arguments->structureOutputSize;
        // Going through message leaves the buffer checks and the count of answered requests to the
        // service.
        const IOReturn result = service_->message(kQLMRequestMessageType, nullptr, &request);
        if (result == kIOReturnSuccess)
            arguments->structureOutputSize = kQLMVersionAnswerBytes;
        return result;
    }
    case kQLMUserMethodMessage: {
        // The size must match exactly: 4 bytes of name, 4 unused and a 48-byte entry make 56.
        if (arguments->structureInput == nullptr ||
            arguments->structureInputSize != kQLMUserMessageBytes)
            return kIOReturnBadArgument;
        const auto* in = static_cast<const uint8_t*>(arguments->structureInput);
        uint32_t name = 0;
        QLMLogEntry entry{};
        std::memcpy(&name, in, sizeof name);
        // Copied out because the input buffer need not be aligned for the entry's 64-bit fields.
        std::memcpy(&entry, in + 8, sizeof entry);
        // Class 0 marks an unfinished entry, so a message stored with it would never be read back.
        if ((name != kQLMLogStandard && name != kQLMLogRealTime) || entry.cls == 0)
            return kIOReturnBadArgument;
        // The entry's own time is dropped here; append stamps the current one.
        service_->append(name == kQLMLogStandard ? TraceLog::Standard : TraceLog::RealTime,
                         entry.id, entry.cls, entry.args);
        arguments->structureOutputSize = 0;
        return kIOReturnSuccess;
    }
    default:
        return kIOReturnBadArgument;
    }
}

IOReturn QLMTraceUserClient::clientMemoryForType(UInt32 type, IOOptionBits*,
                                                 IOMemoryDescriptor** memory) {
    if (service_ == nullptr || memory == nullptr)
        return kIOReturnNoMemory;
    // Stays null for an unknown memory type, which then ends in the same error as a log without
    // memory.
    IOBufferMemoryDescriptor* block = nullptr;
    if (type == kQLMUserMemoryStandard)
        block = service_->state_memory(TraceLog::Standard);
    else if (type == kQLMUserMemoryRealTime)
        block = service_->state_memory(TraceLog::RealTime);
    if (block == nullptr)
        return kIOReturnNoMemory;
    block->retain(); // the caller's reference
    *memory = block;
    return kIOReturnSuccess;
}

IOReturn QLMTraceUserClient::clientClose() {
    // From here on method calls get kIOReturnNotOpen and memory requests kIOReturnNoMemory.
    service_ = nullptr;
    terminate();
    return kIOReturnSuccess;
}

} // namespace olbin::trace
