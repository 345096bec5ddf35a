#include "tests/platform/user/SocketTestUserClient.h"

#include "platform/kernel/Machine.h"
#include "platform/kernel/SimThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace olbin::sim::test {

OSDefineMetaClassAndStructors(SocketTestService, IOService)
    OSDefineMetaClassAndStructors(SocketTestUserClient, IOUserClient)

        bool SocketTestService::start(IOService* provider) {
    if (!IOService::start(provider))
        return false;
    read_write_ = IOBufferMemoryDescriptor::withCapacity(kTestMemoryBytes, kIODirectionInOut);
    read_only_ = IOBufferMemoryDescriptor::withCapacity(kTestMemoryBytes, kIODirectionOut);
    // If either allocation fails, the start fails. A buffer that was made stays in its field and
    // is released by free().
    return read_write_ != nullptr && read_only_ != nullptr;
}

void SocketTestService::stop(IOService* provider) {
    IOService::stop(provider);
}

// Null fields are fine here, as after a failed start. The base free() goes last because it
// disposes of the object that holds the fields.
void SocketTestService::free() {
    OSSafeReleaseNULL(read_write_);
    OSSafeReleaseNULL(read_only_);
    IOService::free();
}

// The pointer is borrowed: a caller that passes it on must retain it first.
IOBufferMemoryDescriptor* SocketTestService::memory(unsigned type) const {
    return type == 0 ? read_write_ : type == 1 ? read_only_ : nullptr;
}

// The row index is the selector. The numbers are scalar inputs, structure input bytes, scalar
// outputs and structure output bytes. Handlers index their arguments on the strength of these
// counts; the 16 in row 2 is the two 64-bit words that register_callback copies.
const IOExternalMethodDispatch SocketTestUserClient::kMethods[6] = {
    {&SocketTestUserClient::add_multiply, 2, 0, 2, 0},
    {&SocketTestUserClient::reverse, 0, kIOUCVariableStructureSize, 0, kIOUCVariableStructureSize},
    {&SocketTestUserClient::register_callback, 0, 16, 0, 0},
    {&SocketTestUserClient::fire_later, 1, 0, 0, 0},
    {&SocketTestUserClient::async_call, 0, 0, 0, 0},
    {&SocketTestUserClient::thread_id, 0, 0, 1, 0},
};

bool SocketTestUserClient::start(IOService* provider) {
    if (!IOUserClient::start(provider))
        return false;
    // A provider of another class gives null here, so the client refuses to start on it.
    owner_ = OSDynamicCast(SocketTestService, provider);
    return owner_ != nullptr;
}

IOReturn SocketTestUserClient::externalMethod(uint32_t selector,
                                              IOExternalMethodArguments* arguments,
                                              IOExternalMethodDispatch*, OSObject*, void*) {
    // Selector 5 is the last row; 6 would index past the table.
    if (selector >= std::size(kMethods))
        return kIOReturnBadArgument;
    return IOUserClient::externalMethod(selector, arguments,
                                        const_cast<IOExternalMethodDispatch*>(&kMethods[selector]),
                                        this, nullptr);
}

IOReturn SocketTestUserClient::registerNotificationPort(mach_port_t port, UInt32,
                                                        io_user_reference_t) {
    // Only stored here. Selector 2 builds it into the reference, so a port registered afterwards
    // has no effect until selector 2 is called again.
    port_ = port;
    return kIOReturnSuccess;
}

IOReturn SocketTestUserClient::clientMemoryForType(UInt32 type, IOOptionBits*,
                                                   IOMemoryDescriptor** memory) {
    IOBufferMemoryDescriptor* buffer = owner_ != nullptr ? owner_->memory(type) : nullptr;
    if (buffer == nullptr)
        return kIOReturnNoMemory;
    // This reference goes out with the pointer, leaving the service's own one for its free().
    buffer->retain();
    *memory = buffer;
    return kIOReturnSuccess;
}

IOReturn SocketTestUserClient::clientClose() {
    if (owner_ != nullptr)
        ++owner_->client_closes;
    // With owner_ cleared, a second close is not counted and later requests for memory get
    // kIOReturnNoMemory.
    owner_ = nullptr;
    terminate();
    return kIOReturnSuccess;
}

IOReturn SocketTestUserClient::add_multiply(OSObject*, void*, IOExternalMethodArguments* a) {
    a->scalarOutput[0] = a->scalarInput[0] + a->scalarInput[1];
    a->scalarOutput[1] = a->scalarInput[0] * a->scalarInput[1];
    return kIOReturnSuccess;
}

IOReturn SocketTestUserClient::reverse(OSObject*, void*, IOExternalMethodArguments* a) {
    // The output must have room for the whole input, since the copy below has no bound of its own.
    if (a->structureInputSize > 256 || a->structureOutputSize < a->structureInputSize)
        return kIOReturnBadArgument;
    const auto* in = static_cast<const uint8_t*>(a->structureInput);
    auto* out = static_cast<uint8_t*>(a->structureOutput);
    std::reverse_copy(in, in + a->structureInputSize, out);
    // Reports the bytes written, not the room offered: {1, 2, 3} with 256 bytes of room returns
    // {3, 2, 1} and size 3.
    a->structureOutputSize = a->structureInputSize;
    return kIOReturnSuccess;
}

IOReturn SocketTestUserClient::register_callback(OSObject* target, void*,
                                                 IOExternalMethodArguments* a) {
    auto* self = static_cast<SocketTestUserClient*>(target);
    uint64_t words[2];
    std::memcpy(words, a->structureInput, sizeof words);
    setAsyncReference64(self->reference_, self->port_, words[0], words[1]);
    // Set by OR after the reference is filled in, so what is already in that slot is kept.
    self->reference_[kIOAsyncReservedIndex] |= kIOUCAsync64Flag;
    self->registered_ = true;
    io_user_reference_t args[2] = {42, words[1]};
    return sendAsyncResult64(self->reference_, kIOReturnSuccess, args, 2);
}

IOReturn SocketTestUserClient::fire_later(OSObject* target, void*, IOExternalMethodArguments* a) {
    auto* self = static_cast<SocketTestUserClient*>(target);
    if (!self->registered_)
        return kIOReturnNotReady;
    // The event owns a copy, so it still works if the client is gone or has registered another
    // callback by the time it runs.
    std::array<io_user_reference_t, kOSAsyncRef64Count> reference;
    std::copy(std::begin(self->reference_), std::end(self->reference_), reference.begin());
    kernel::Machine::require_current("fire_later")
        .scheduler()
        .schedule_after(std::chrono::milliseconds(a->scalarInput[0]), [reference]() mutable {
            io_user_reference_t args[1] = {7};
            sendAsyncResult64(reference.data(), kIOReturnSuccess, args, 1);
        });
    return kIOReturnSuccess;
}

IOReturn SocketTestUserClient::async_call(OSObject*, void*, IOExternalMethodArguments* a) {
    if (a->asyncReference == nullptr)
        return kIOReturnBadArgument;
    io_user_reference_t args[1] = {99};
    return sendAsyncResult64(a->asyncReference, kIOReturnSuccess, args, 1);
}

IOReturn SocketTestUserClient::thread_id(OSObject*, void*, IOExternalMethodArguments* a) {
    // Outside a simulated thread there is no id to give, and the result is 0.
    kernel::SimThread* thread = kernel::SimThread::current();
    a->scalarOutput[0] = thread != nullptr ? thread->id() : 0;
    return kIOReturnSuccess;
}

} // namespace olbin::sim::test
