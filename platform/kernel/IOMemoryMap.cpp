/*
 * Maps a descriptor by computing an address inside its memory; nothing is copied. The map retains
 * the descriptor until free, even after unmap has cleared the address and length.
 */
#include "platform/kernel/IOMemoryMap.h"

#include "platform/kernel/IOMemoryDescriptor.h"

OSDefineMetaClassAndStructors(IOMemoryMap, OSObject)

    IOMemoryMap* IOMemoryMap::withDescriptor(IOMemoryDescriptor* descriptor, mach_vm_size_t offset,
                                             mach_vm_size_t length, IOOptionBits options) {
    if (!descriptor || offset >= descriptor->getLength())
        return nullptr;
    if (length == 0)
        length = descriptor->getLength() - offset;
    // Comparing with the remainder avoids the overflow that offset + length could have: of 100
    // bytes, offset 60 allows at most 40.
    if (length > descriptor->getLength() - offset)
        return nullptr;
    auto* map = new IOMemoryMap;
    descriptor->retain();
    map->descriptor_ = descriptor;
    map->address_ = reinterpret_cast<uintptr_t>(descriptor->bytesNoCopy()) + offset;
    map->length_ = length;
    map->options_ = options;
    return map;
}

IOReturn IOMemoryMap::unmap() {
    address_ = 0;
    length_ = 0;
    return kIOReturnSuccess;
}

void IOMemoryMap::free() {
    if (descriptor_) {
        descriptor_->release();
        descriptor_ = nullptr;
    }
    OSObject::free();
}
