// A mapping of a memory descriptor (or a range of it) in the kernel's address space. Keeps
// its descriptor retained while it lives.
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/kernel/IOTypes.h"
#include "platform/kernel/OSObject.h"

class IOMemoryDescriptor;

class IOMemoryMap : public OSObject {
    OSDeclareDefaultStructors(IOMemoryMap)

public:
    // Null when the range does not lie within the descriptor (length 0 = to the end).
    static IOMemoryMap* withDescriptor(IOMemoryDescriptor* descriptor, mach_vm_size_t offset,
                                       mach_vm_size_t length, IOOptionBits options);

    IOVirtualAddress getVirtualAddress() const { return address_; }
    mach_vm_address_t getAddress() const { return address_; }
    IOByteCount getLength() const { return length_; }
    mach_vm_size_t getSize() const { return length_; }
    IOMemoryDescriptor* getMemoryDescriptor() const { return descriptor_; }
    // Ends the mapping early (the address is 0 afterwards).
    IOReturn unmap();

protected:
    void free() override;

private:
    IOMemoryDescriptor* descriptor_ = nullptr;
    IOVirtualAddress address_ = 0;
    IOByteCount length_ = 0;
    IOOptionBits options_ = 0;
};
