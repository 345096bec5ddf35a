/*
 * Backs each descriptor with a sealed memory file and a shared kernel mapping of it. The factories
 * all end in withOptions, which creates the object and runs initWithCapacity; that makes the file,
 * fixes its size, maps it and sets the range to the full capacity. Later calls move the length
 * within that capacity or hand out descriptors of the same file. The first read-only hand-out
 * changes the state for good, because writable ones are refused from then on.
 */
#include "platform/kernel/IOBufferMemoryDescriptor.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

OSDefineMetaClassAndStructors(IOBufferMemoryDescriptor, IOMemoryDescriptor)

    namespace {

    vm_size_t page_size() {
        static const vm_size_t size = static_cast<vm_size_t>(sysconf(_SC_PAGESIZE));
        return size;
    }

    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 9095 / 4096 * 4096 = 8192, and
    // 4096 stays 4096.
    vm_size_t round_to_page(vm_size_t bytes) {
        vm_size_t page = page_size();
        return (bytes + page - 1) / page * page;
    }

} // namespace

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withOptions(IOOptionBits options,
                                                                vm_size_t capacity,
                                                                vm_size_t alignment) {
    if (alignment > page_size())
        return nullptr;
    auto* buffer = new IOBufferMemoryDescriptor;
    if (!buffer->initWithCapacity(options, capacity)) {
        buffer->release();
        return nullptr;
    }
    return buffer;
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withCapacity(vm_size_t capacity,
                                                                 IODirection direction, bool) {
    return withOptions(direction, capacity);
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::inTaskWithOptions(task_t, IOOptionBits options,
                                                                      vm_size_t capacity,
                                                                      vm_size_t alignment) {
    return withOptions(options, capacity, alignment);
}

// Only the in-page bits of the mask decide. With 4096-byte pages, masks ending in 0x000 or 0xFFF
// pass, while one ending in 0xF00 gives null.
IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::inTaskWithPhysicalMask(
    task_t, IOOptionBits options, mach_vm_size_t capacity, mach_vm_address_t physicalMask) {
    // Page-aligned memory meets any mask that leaves the in-page bits free.
    if (physicalMask != 0 && (physicalMask & (page_size() - 1)) != 0 &&
        (physicalMask & (page_size() - 1)) != page_size() - 1)
        return nullptr;
    return withOptions(options, capacity);
}

// A length of 0 also gives null, since initWithCapacity refuses an empty buffer.
IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withBytes(const void* bytes, vm_size_t length,
                                                              IODirection direction, bool) {
    if (!bytes)
        return nullptr;
    IOBufferMemoryDescriptor* buffer = withOptions(direction, length);
    if (buffer)
        std::memcpy(buffer->bytes_, bytes, length);
    return buffer;
}

bool IOBufferMemoryDescriptor::initWithCapacity(IOOptionBits options, vm_size_t capacity) {
    // A second init is refused while a mapping exists, as it would overwrite the only pointer to
    // it.
    if (capacity == 0 || bytes_ || !OSObject::init())
        return false;
    // Without MFD_ALLOW_SEALING the file would refuse the seals added below and in
    // createHandOutFd.
    olbin::kernel::UniqueFd fd(memfd_create("olbin-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid())
        return false;
    vm_size_t mapped = round_to_page(capacity);
    // The size must be set before the seals, which forbid growing. The new file's bytes read as
    // zero, so nothing needs clearing.
    if (ftruncate(fd.get(), static_cast<off_t>(mapped)) != 0)
        return false;
    // The file's size is fixed for good: a client that could shrink it would make the
    // kernel's own accesses fault.
    if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        return false;
    // The mapping has to be shared: with a private one, kernel writes would go to copies that
    // clients of the file never see.
    void* bytes = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (bytes == MAP_FAILED)
        return false;
    // Members change only after each system call has succeeded, so a failed attempt leaves bytes_
    // null and free() has nothing to unmap.
    memfd_ = std::move(fd);
    bytes_ = bytes;
    capacity_ = capacity;
    mappedSize_ = mapped;
    setRange(bytes_, capacity_, static_cast<IODirection>(options & kIOMemoryDirectionMask));
    return true;
}

void* IOBufferMemoryDescriptor::getBytesNoCopy(vm_size_t start, vm_size_t withLength) const {
    // Testing start first keeps the subtraction from wrapping. With a capacity of 5000 and start
    // 4000, 1000 bytes fit and 1001 do not; start 5000 gives null even for zero bytes.
    if (!bytes_ || start >= capacity_ || withLength > capacity_ - start)
        return nullptr;
    return static_cast<char*>(bytes_) + start;
}

void IOBufferMemoryDescriptor::setLength(vm_size_t length) {
    setRange(bytes_, std::min(length, capacity_), getDirection());
}

// A new buffer's length equals its capacity, so setLength must lower it before anything fits. At
// length 4990 of 5000, 10 bytes can be appended and 11 cannot.
bool IOBufferMemoryDescriptor::appendBytes(const void* bytes, vm_size_t withLength) {
    vm_size_t length = getLength();
    if (!bytes || withLength > capacity_ - length)
        return false;
    std::memcpy(static_cast<char*>(bytes_) + length, bytes, withLength);
    setRange(bytes_, length + withLength, getDirection());
    return true;
}

IOReturn IOBufferMemoryDescriptor::createHandOutFd(bool readOnly, olbin::kernel::UniqueFd* fd) {
    if (!fd || !memfd_.valid())
        return kIOReturnBadArgument;
    if (!readOnly) {
        if (sealedReadOnly_)
            return kIOReturnNotPermitted;
        // A duplicate keeps the read-write access of the original, which is why this path is
        // closed once the file is sealed.
        int copy = fcntl(memfd_.get(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return kIOReturnNoResources;
        fd->reset(copy);
        return kIOReturnSuccess;
    }
    // The seal forbids new writable shared mappings and write() through any descriptor of
    // the file, while the kernel's mapping made before it stays writable. The descriptor
    // handed out is opened read-only as well, so its mappings can never be made writable.
    if (!sealedReadOnly_) {
        // This seal can still be added because initWithCapacity did not apply F_SEAL_SEAL.
        if (fcntl(memfd_.get(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE) != 0)
            return kIOReturnNotPermitted;
        sealedReadOnly_ = true;
    }
    // Opening through /proc gives a new open file with its own read-only mode; duplicating the
    // descriptor would carry read-write access along.
    std::string path = "/proc/self/fd/" + std::to_string(memfd_.get());
    int readOnlyFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (readOnlyFd < 0)
        return kIOReturnNoResources;
    fd->reset(readOnlyFd);
    return kIOReturnSuccess;
}

void IOBufferMemoryDescriptor::free() {
    if (bytes_) {
        // Unmapping takes the rounded size, not the capacity. Descriptors already handed out keep
        // the file's pages alive after this.
        munmap(bytes_, mappedSize_);
        bytes_ = nullptr;
    }
    memfd_.reset();
    IOMemoryDescriptor::free();
}
