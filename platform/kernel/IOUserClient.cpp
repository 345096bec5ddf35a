/*
 * Gives a user-client connection its default behaviour: checked method calls, asynchronous results
 * and shared memory. externalMethod compares a call with its dispatch entry before running the
 * function. The setAsyncReference functions pack a port, callback and refcon into a reference; the
 * sendAsyncResult functions unpack it into a message, which deliver puts on the port.
 * handOutClientMemory asks the driver through clientMemoryForType and turns the answer into a file
 * descriptor.
 */
#include "platform/kernel/IOUserClient.h"

#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/Machine.h"

OSDefineMetaClassAndStructors(IOUserClient, IOService)

    namespace {

    // Word 0 of a reference: the port name above the flag byte.
    constexpr unsigned kPortShift = 8;

    // kIOUCVariableStructureSize in the entry accepts any value; otherwise the match is exact, so
    // an expected 2 refuses both 1 and 3.
    bool size_matches(uint32_t expected, uint32_t given) {
        return expected == kIOUCVariableStructureSize || expected == given;
    }

    // Looks the port up by name at each send, so a reference may outlive its port. The shared
    // pointer keeps the port alive during the delivery even if the table drops it meanwhile.
    IOReturn deliver(mach_port_t port, olbin::kernel::AsyncMessage message) {
        olbin::kernel::Machine* machine = olbin::kernel::Machine::current();
        if (!machine)
            return kIOReturnNotReady;
        std::shared_ptr<olbin::kernel::NotificationPort> target = machine->ports().find(port);
        if (!target)
            return kIOReturnNotFound;
        return target->deliver(std::move(message));
    }

} // namespace

bool IOUserClient::initWithTask(task_t owningTask, void*, UInt32 type, OSDictionary* properties) {
    // The task is tested first, so a null one fails before the base class is initialised.
    if (!owningTask || !IOService::init(properties))
        return false;
    task_ = owningTask;
    type_ = type;
    return true;
}

bool IOUserClient::initWithTask(task_t owningTask, void* securityToken, UInt32 type) {
    // Goes through the virtual four-argument form, so a driver that overrides only that one
    // handles both.
    return initWithTask(owningTask, securityToken, type, nullptr);
}

IOReturn IOUserClient::externalMethod(uint32_t, IOExternalMethodArguments* arguments,
                                      IOExternalMethodDispatch* dispatch, OSObject* target,
                                      void* reference) {
    if (!arguments)
        return kIOReturnBadArgument;
    if (!dispatch)
        return kIOReturnUnsupported;
    // A descriptor takes precedence: its length is what gets checked, and the inline size is
    // ignored here.
    uint32_t structureInputSize =
        arguments->structureInputDescriptor
            ? static_cast<uint32_t>(arguments->structureInputDescriptor->getLength())
            : arguments->structureInputSize;
    uint32_t structureOutputSize =
        arguments->structureOutputDescriptor
            ? static_cast<uint32_t>(arguments->structureOutputDescriptor->getLength())
            : arguments->structureOutputSize;
    if (!size_matches(dispatch->checkScalarInputCount, arguments->scalarInputCount) ||
        !size_matches(dispatch->checkStructureInputSize, structureInputSize) ||
        !size_matches(dispatch->checkScalarOutputCount, arguments->scalarOutputCount) ||
        !size_matches(dispatch->checkStructureOutputSize, structureOutputSize))
        return kIOReturnBadArgument;
    // A count or size that promises data must come with the buffer that holds it.
    if ((arguments->scalarInputCount && !arguments->scalarInput) ||
        (arguments->scalarOutputCount && !arguments->scalarOutput) ||
        (arguments->structureInputSize && !arguments->structureInput &&
         !arguments->structureInputDescriptor) ||
        (arguments->structureOutputSize && !arguments->structureOutput &&
         !arguments->structureOutputDescriptor))
        return kIOReturnBadArgument;
    // Comes after the checks, so a call with wrong counts gets kIOReturnBadArgument even when the
    // entry has no function.
    if (!dispatch->function)
        return kIOReturnUnsupported;
    return dispatch->function(target ? target : this, reference, arguments);
}

IOReturn IOUserClient::registerNotificationPort(mach_port_t, UInt32, io_user_reference_t) {
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::registerNotificationPort(mach_port_t, UInt32, UInt32) {
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::clientMemoryForType(UInt32, IOOptionBits*, IOMemoryDescriptor**) {
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::clientClose() {
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::clientDied() {
    // Virtual call: a driver that overrides clientClose also cleans up after a client that died.
    return clientClose();
}

void IOUserClient::setAsyncReference64(OSAsyncReference64 asyncRef, mach_port_t wakePort,
                                       mach_vm_address_t callback, io_user_reference_t refcon) {
    // Widened before the shift, so no bits of the port name are lost. Port 5 gives 0x500, with the
    // low byte left zero for flags. The reference's words beyond these three are not written.
    asyncRef[kIOAsyncReservedIndex] = static_cast<io_user_reference_t>(wakePort) << kPortShift;
    asyncRef[kIOAsyncCalloutFuncIndex] = callback;
    asyncRef[kIOAsyncCalloutRefconIndex] = refcon;
}

// The task plays no part in the reference.
void IOUserClient::setAsyncReference64(OSAsyncReference64 asyncRef, mach_port_t wakePort,
                                       mach_vm_address_t callback, io_user_reference_t refcon,
                                       task_t) {
    setAsyncReference64(asyncRef, wakePort, callback, refcon);
}

void IOUserClient::setAsyncReference(OSAsyncReference asyncRef, mach_port_t wakePort,
                                     void* callback, void* refcon) {
    // A 32-bit client's words are 32 bits: its pointers are kept truncated to them.
    asyncRef[kIOAsyncReservedIndex] = static_cast<natural_t>(wakePort << kPortShift);
    asyncRef[kIOAsyncCalloutFuncIndex] =
        static_cast<natural_t>(reinterpret_cast<uintptr_t>(callback));
    asyncRef[kIOAsyncCalloutRefconIndex] =
        static_cast<natural_t>(reinterpret_cast<uintptr_t>(refcon));
}

// The flag in word 0 decides the layout. Without it the client is 32-bit, and callback, refcon and
// arguments are each cut to their low 32 bits: an argument of 0x100000005 arrives as 5.
IOReturn IOUserClient::sendAsyncResult64(OSAsyncReference64 reference, IOReturn result,
                                         io_user_reference_t args[], UInt32 numArgs) {
    // Null args are accepted when numArgs is 0.
    if (!reference || numArgs > kMaxAsyncArgs || (numArgs && !args))
        return kIOReturnBadArgument;
    olbin::kernel::AsyncMessage message;
    uint64_t word0 = reference[kIOAsyncReservedIndex];
    message.is64 = (word0 & kIOUCAsync64Flag) != 0;
    if (message.is64) {
        message.callback = reference[kIOAsyncCalloutFuncIndex];
        message.refcon = reference[kIOAsyncCalloutRefconIndex];
        message.args.assign(args, args + numArgs);
    } else {
        message.callback = static_cast<uint32_t>(reference[kIOAsyncCalloutFuncIndex]);
        message.refcon = static_cast<uint32_t>(reference[kIOAsyncCalloutRefconIndex]);
        for (UInt32 i = 0; i < numArgs; ++i)
            message.args.push_back(static_cast<uint32_t>(args[i]));
    }
    message.result = result;
    // The shift drops the flag byte, so 0x500 yields port 5 whichever flags are set.
    return deliver(static_cast<mach_port_t>(word0 >> kPortShift), std::move(message));
}

// For references built by setAsyncReference, whose words are 32 bits wide. No flag is consulted,
// and the pointer-sized arguments carry plain values, not addresses to read from.
IOReturn IOUserClient::sendAsyncResult(OSAsyncReference reference, IOReturn result, void* args[],
                                       UInt32 numArgs) {
    if (!reference || numArgs > kMaxAsyncArgs || (numArgs && !args))
        return kIOReturnBadArgument;
    olbin::kernel::AsyncMessage message;
    natural_t word0 = reference[kIOAsyncReservedIndex];
    message.is64 = false;
    message.callback = reference[kIOAsyncCalloutFuncIndex];
    message.refcon = reference[kIOAsyncCalloutRefconIndex];
    for (UInt32 i = 0; i < numArgs; ++i)
        message.args.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(args[i])));
    message.result = result;
    return deliver(static_cast<mach_port_t>(word0 >> kPortShift), std::move(message));
}

// The driver returns the memory with a reference for the caller, and each path below gives it
// back. handOut is written only on success.
IOReturn IOUserClient::handOutClientMemory(UInt32 type, bool wantReadOnly,
                                           olbin::kernel::MemoryHandOut* handOut) {
    if (!handOut)
        return kIOReturnBadArgument;
    IOOptionBits options = 0;
    IOMemoryDescriptor* memory = nullptr;
    IOReturn result = clientMemoryForType(type, &options, &memory);
    if (result != kIOReturnSuccess) {
        // A driver may fail after it has already set the pointer.
        if (memory)
            memory->release();
        return result;
    }
    if (!memory)
        return kIOReturnNoMemory;
    // The cast adds no reference: buffer and memory are the same object, so releasing either one
    // settles the driver's reference.
    auto* buffer = OSDynamicCast(IOBufferMemoryDescriptor, memory);
    if (!buffer) {
        memory->release();
        return kIOReturnUnsupported;
    }
    // One of the three reasons is enough. A kIODirectionOut buffer is handed out read-only even if
    // the caller asked for a writable one, while a kIODirectionInOut buffer stays writable unless
    // the caller or the driver's options say otherwise.
    bool readOnly = wantReadOnly || (options & kIOMapReadOnly) ||
                    (buffer->getDirection() & kIODirectionIn) == 0;
    olbin::kernel::UniqueFd fd;
    result = buffer->createHandOutFd(readOnly, &fd);
    if (result == kIOReturnSuccess) {
        handOut->fd = std::move(fd);
        handOut->length = buffer->getLength();
        handOut->read_only = readOnly;
    }
    // On success the hand-out has its own descriptor, so the buffer reference is returned here as
    // well.
    buffer->release();
    return result;
}
