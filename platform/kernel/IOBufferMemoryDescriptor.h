// Memory owned by its descriptor, zero-filled, page-aligned and shareable: it lives in a
// memory file (memfd), so the same pages can be handed to a client process (read-write, or
// read-only for good) while the kernel keeps using its own mapping. Capacity is fixed at
// creation; the length (what a transfer or hand-out uses) may be set up to it.
#pragma once

#include "platform/kernel/IOMemoryDescriptor.h"
#include "platform/kernel/UniqueFd.h"

class IOBufferMemoryDescriptor : public IOMemoryDescriptor {
    OSDeclareDefaultStructors(IOBufferMemoryDescriptor)

public:
    // Null for a capacity of 0 or when the memory cannot be made. Alignment above a page is
    // refused (null); below, the page alignment satisfies it.
    static IOBufferMemoryDescriptor* withCapacity(vm_size_t capacity, IODirection direction,
                                                  bool withContiguousMemory = false);
    static IOBufferMemoryDescriptor* withOptions(IOOptionBits options, vm_size_t capacity,
                                                 vm_size_t alignment = 1);
    static IOBufferMemoryDescriptor* inTaskWithOptions(task_t inTask, IOOptionBits options,
                                                       vm_size_t capacity, vm_size_t alignment = 1);
    // `physicalMask` is accepted when it covers page-aligned addresses (its low 12 bits
    // clear, or all ones); this platform's memory satisfies any such mask.
    static IOBufferMemoryDescriptor* inTaskWithPhysicalMask(task_t inTask, IOOptionBits options,
                                                            mach_vm_size_t capacity,
                                                            mach_vm_address_t physicalMask);
    static IOBufferMemoryDescriptor* withBytes(const void* bytes, vm_size_t length,
                                               IODirection direction,
                                               bool withContiguousMemory = false);

    virtual bool initWithCapacity(IOOptionBits options, vm_size_t capacity);

    void* getBytesNoCopy() const { return bytes_; }
    // Null when the range does not lie within the capacity.
    void* getBytesNoCopy(vm_size_t start, vm_size_t withLength) const;
    vm_size_t getCapacity() const { return capacity_; }
    // Clipped to the capacity.
    void setLength(vm_size_t length);
    // Appends at the current length; false when it does not fit.
    bool appendBytes(const void* bytes, vm_size_t withLength);

    // Platform: a file descriptor of the memory for a client. Read-only seals the memory file
    // against writable mappings and writes by anyone but the kernel's existing mapping, for
    // good; a later writable hand-out is refused (kIOReturnNotPermitted).
    IOReturn createHandOutFd(bool readOnly, olbin::kernel::UniqueFd* fd);

protected:
    void free() override;

private:
    olbin::kernel::UniqueFd memfd_;
    void* bytes_ = nullptr;
    vm_size_t capacity_ = 0;
    vm_size_t mappedSize_ = 0;
    bool sealedReadOnly_ = false;
};
