// A description of memory that a transfer or a client works on: an address range with the
// direction data flows. The plain form describes memory someone else owns (it must outlive
// the descriptor); IOBufferMemoryDescriptor owns shareable memory.
//
// Addresses: this platform has one address space, so the "physical" address of a segment is
// its virtual address.
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/kernel/IOTypes.h"
#include "platform/kernel/OSObject.h"

class IOMemoryMap;

// Direction of the data: In = into the memory (a device or client writes it), Out = out of
// the memory (it is read).
enum IODirection : IOOptionBits {
    kIODirectionNone = 0x0,
    kIODirectionIn = 0x1,
    kIODirectionOut = 0x2,
    kIODirectionOutIn = kIODirectionOut | kIODirectionIn,
    kIODirectionInOut = kIODirectionIn | kIODirectionOut,
};

// Options of the memory calls (the direction sits in the low bits).
inline constexpr IOOptionBits kIOMemoryDirectionMask = 0x00000007;
inline constexpr IOOptionBits kIOMemoryPhysicallyContiguous = 0x00000010;
inline constexpr IOOptionBits kIOMemoryPageable = 0x00000020;
inline constexpr IOOptionBits kIOMemoryKernelUserShared = 0x00000200;
inline constexpr IOOptionBits kIOMapAnywhere = 0x00000001;
inline constexpr IOOptionBits kIOMapDefaultCache = 0x00000000;

class IOMemoryDescriptor : public OSObject {
    OSDeclareDefaultStructors(IOMemoryDescriptor)

public:
    // A descriptor of `length` bytes at `address` (not owned). Null for a null address or a
    // length of 0.
    static IOMemoryDescriptor* withAddress(void* address, IOByteCount length,
                                           IODirection direction);
    // The same from a 64-bit address; `options` carries the direction; `task` is accepted
    // (one address space).
    static IOMemoryDescriptor* withAddressRange(mach_vm_address_t address, mach_vm_size_t length,
                                                IOOptionBits options, task_t task);

    virtual bool initWithAddress(void* address, IOByteCount length, IODirection direction);

    IOByteCount getLength() const { return length_; }
    IODirection getDirection() const { return direction_; }

    // Wiring for a transfer; nestable, each prepare matched by a complete.
    virtual IOReturn prepare(IODirection forDirection = kIODirectionNone);
    virtual IOReturn complete(IODirection forDirection = kIODirectionNone);
    bool isPrepared() const { return prepareCount_ > 0; }

    // Copies between the described memory and a buffer, clipped to the descriptor; returns
    // the bytes copied (0 for an offset beyond the end or a null buffer).
    IOByteCount readBytes(IOByteCount offset, void* bytes, IOByteCount length) const;
    IOByteCount writeBytes(IOByteCount offset, const void* bytes, IOByteCount length);

    // The address at `offset` and the contiguous length from there (the rest of the
    // descriptor); 0 beyond the end.
    IOPhysicalAddress getPhysicalSegment(IOByteCount offset, IOByteCount* length,
                                         IOOptionBits options = 0) const;

    // A mapping of the whole descriptor in the kernel (retained; null on failure).
    IOMemoryMap* map(IOOptionBits options = 0);
    IOMemoryMap* createMappingInTask(task_t intoTask, mach_vm_address_t atAddress,
                                     IOOptionBits options, mach_vm_size_t offset = 0,
                                     mach_vm_size_t length = 0);

    // Platform: the start of the described memory.
    void* bytesNoCopy() const { return address_; }

protected:
    void free() override;
    void setRange(void* address, IOByteCount length, IODirection direction);

private:
    void* address_ = nullptr;
    IOByteCount length_ = 0;
    IODirection direction_ = kIODirectionNone;
    int prepareCount_ = 0;
};
