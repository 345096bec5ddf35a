/*
 * Describes a range of memory by address, length and direction, and copies bytes into and out of
 * it. The factories create an object and pass it through initWithAddress, which stores the range
 * with setRange; the accessors and mappings then work from that range. The memory itself is
 * neither allocated nor freed here, and prepare and complete only keep a count.
 */
#include "platform/kernel/IOMemoryDescriptor.h"

#include "platform/kernel/IOMemoryMap.h"

#include <algorithm>
#include <cstring>

OSDefineMetaClassAndStructors(IOMemoryDescriptor, OSObject)

    IOMemoryDescriptor* IOMemoryDescriptor::withAddress(void* address, IOByteCount length,
                                                        IODirection direction) {
    auto* descriptor = new IOMemoryDescriptor;
    if (!descriptor->initWithAddress(address, length, direction)) {
        // A failed init still leaves the reference from new, which is dropped here.
        descriptor->release();
        return nullptr;
    }
    return descriptor;
}

IOMemoryDescriptor* IOMemoryDescriptor::withAddressRange(mach_vm_address_t address,
                                                         mach_vm_size_t length,
                                                         IOOptionBits options, task_t) {
    // The mask keeps the low three bits: options 0x12 give 0x2, kIODirectionOut, and the
    // contiguous flag 0x10 is dropped.
    return withAddress(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length,
                       static_cast<IODirection>(options & kIOMemoryDirectionMask));
}

bool IOMemoryDescriptor::initWithAddress(void* address, IOByteCount length, IODirection direction) {
    if (!address || length == 0 || !OSObject::init())
        return false;
    setRange(address, length, direction);
    return true;
}

void IOMemoryDescriptor::setRange(void* address, IOByteCount length, IODirection direction) {
    address_ = address;
    length_ = length;
    direction_ = direction;
}

IOReturn IOMemoryDescriptor::prepare(IODirection) {
    ++prepareCount_;
    return kIOReturnSuccess;
}

IOReturn IOMemoryDescriptor::complete(IODirection) {
    // Refusing an unmatched complete keeps the count from going below zero.
    if (prepareCount_ == 0)
        return kIOReturnNotReady;
    --prepareCount_;
    return kIOReturnSuccess;
}

IOByteCount IOMemoryDescriptor::readBytes(IOByteCount offset, void* bytes,
                                          IOByteCount length) const {
    if (!bytes || offset >= length_)
        return 0;
    // The check above guarantees offset < length_, so the subtraction cannot wrap. With 100 bytes
    // described, reading 20 at offset 90 copies 10.
    IOByteCount count = std::min(length, length_ - offset);
    std::memcpy(bytes, static_cast<const char*>(address_) + offset, count);
    return count;
}

IOByteCount IOMemoryDescriptor::writeBytes(IOByteCount offset, const void* bytes,
                                           IOByteCount length) {
    if (!bytes || offset >= length_)
        return 0;
    IOByteCount count = std::min(length, length_ - offset);
    std::memcpy(static_cast<char*>(address_) + offset, bytes, count);
    return count;
}

// The range counts as one segment, so the length reported is all that remains after `offset`;
// `length` may be null.
IOPhysicalAddress IOMemoryDescriptor::getPhysicalSegment(IOByteCount offset, IOByteCount* length,
                                                         IOOptionBits) const {
    if (offset >= length_) {
        if (length)
            *length = 0;
        return 0;
    }
    if (length)
        *length = length_ - offset;
    return reinterpret_cast<uintptr_t>(address_) + offset;
}

IOMemoryMap* IOMemoryDescriptor::map(IOOptionBits options) {
    // Offset 0 with length 0 selects the whole descriptor.
    return IOMemoryMap::withDescriptor(this, 0, 0, options);
}

// The task and the requested address are ignored; the mapping gets the descriptor's own address
// plus `offset`.
IOMemoryMap* IOMemoryDescriptor::createMappingInTask(task_t, mach_vm_address_t,
                                                     IOOptionBits options, mach_vm_size_t offset,
                                                     mach_vm_size_t length) {
    return IOMemoryMap::withDescriptor(this, offset, length, options);
}

void IOMemoryDescriptor::free() {
    OSObject::free();
}
