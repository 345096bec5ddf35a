// Client memory: buffers live in memory files that travel as descriptors; a read-only
// hand-out can be mapped for reading only (by any route), while the kernel keeps writing and
// the client sees it.
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOMemoryMap.h"
#include "platform/kernel/IOUserClient.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Task.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using olbin::kernel::Machine;
using olbin::kernel::MemoryHandOut;

namespace {

// Hands out memory type 0 read-write and type 1 as the driver marks it: by direction Out.
class MemoryClient : public IOUserClient {
    OSDeclareDefaultStructors(MemoryClient)

public:
    IOBufferMemoryDescriptor* shared = nullptr;
    IOBufferMemoryDescriptor* status = nullptr;

    IOReturn clientMemoryForType(UInt32 type, IOOptionBits*, IOMemoryDescriptor** memory) override {
        IOBufferMemoryDescriptor* chosen = type == 0 ? shared : type == 1 ? status : nullptr;
        if (!chosen)
            return kIOReturnNoMemory;
        chosen->retain();
        *memory = chosen;
        return kIOReturnSuccess;
    }
};

OSDefineMetaClassAndStructors(MemoryClient, IOUserClient)

    struct HandOutFixture : ::testing::Test {
    Machine machine;
    Machine::Scope scope{machine};
    task client_task{"client", 9};
    MemoryClient* client = nullptr;

    void SetUp() override {
        client = new MemoryClient;
        ASSERT_TRUE(client->initWithTask(&client_task, nullptr, 0));
        client->shared = IOBufferMemoryDescriptor::withCapacity(10000, kIODirectionInOut);
        client->status = IOBufferMemoryDescriptor::withCapacity(4, kIODirectionOut);
        ASSERT_TRUE(client->shared && client->status);
    }
    void TearDown() override {
        client->shared->release();
        client->status->release();
        client->release();
    }
};

TEST_F(HandOutFixture, BufferIsPageAlignedZeroedAndKeepsItsLength) {
    auto* bytes = static_cast<unsigned char*>(client->shared->getBytesNoCopy());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % static_cast<uintptr_t>(getpagesize()), 0u);
    EXPECT_EQ(client->shared->getLength(), 10000u);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(bytes[i], 0);
    EXPECT_EQ(client->shared->getBytesNoCopy(9990, 11), nullptr);
    IOMemoryMap* map = client->shared->map();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->getVirtualAddress(), reinterpret_cast<uintptr_t>(bytes));
    EXPECT_EQ(map->getLength(), 10000u);
    map->release();
}

TEST_F(HandOutFixture, WritableHandOutSharesThePagesBothWays) {
    MemoryHandOut handOut;
    ASSERT_EQ(client->handOutClientMemory(0, false, &handOut), kIOReturnSuccess);
    EXPECT_FALSE(handOut.read_only);
    EXPECT_EQ(handOut.length, 10000u);
    void* mapped = mmap(nullptr, 10000, PROT_READ | PROT_WRITE, MAP_SHARED, handOut.fd.get(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* kernel = static_cast<unsigned char*>(client->shared->getBytesNoCopy());
    kernel[5] = 0x5A;
    EXPECT_EQ(static_cast<unsigned char*>(mapped)[5], 0x5A);
    static_cast<unsigned char*>(mapped)[6] = 0xA5;
    EXPECT_EQ(kernel[6], 0xA5);
    // The size is sealed: the client cannot shrink the file under the kernel.
    EXPECT_NE(ftruncate(handOut.fd.get(), 0), 0);
    munmap(mapped, 10000);
}

TEST_F(HandOutFixture, ReadOnlyHandOutCannotBeMappedOrWrittenByAnyRoute) {
    MemoryHandOut handOut;
    ASSERT_EQ(client->handOutClientMemory(1, false, &handOut), kIOReturnSuccess);
    ASSERT_TRUE(handOut.read_only);
    EXPECT_EQ(handOut.length, 4u);
    int fd = handOut.fd.get();
    size_t page = static_cast<size_t>(getpagesize());

    EXPECT_EQ(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    void* readable = mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(readable, MAP_FAILED);
    EXPECT_NE(mprotect(readable, page, PROT_READ | PROT_WRITE), 0);
    uint32_t value = 1;
    EXPECT_LT(write(fd, &value, sizeof value), 0);

    // Reopening the file for writing through /proc gives no way around the seal.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    int reopened = open(path.c_str(), O_RDWR);
    if (reopened >= 0) {
        EXPECT_EQ(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, reopened, 0), MAP_FAILED);
        EXPECT_LT(pwrite(reopened, &value, sizeof value, 0), 0);
        close(reopened);
    }

    // The kernel still writes through its own mapping and the client reads it.
    *static_cast<uint32_t*>(client->status->getBytesNoCopy()) = 0x01020304;
    EXPECT_EQ(*static_cast<uint32_t*>(readable), 0x01020304u);
    munmap(readable, page);

    // Memory handed out read-only is never handed out writable afterwards.
    MemoryHandOut writable;
    client->status->setLength(4);
    EXPECT_EQ(client->status->createHandOutFd(false, &writable.fd), kIOReturnNotPermitted);
}

TEST_F(HandOutFixture, ClientMayAskForReadOnlyAndUnknownTypesAreRefused) {
    MemoryHandOut handOut;
    ASSERT_EQ(client->handOutClientMemory(0, true, &handOut), kIOReturnSuccess);
    EXPECT_TRUE(handOut.read_only);
    EXPECT_EQ(mmap(nullptr, 10000, PROT_READ | PROT_WRITE, MAP_SHARED, handOut.fd.get(), 0),
              MAP_FAILED);
    MemoryHandOut none;
    EXPECT_EQ(client->handOutClientMemory(2, false, &none), kIOReturnNoMemory);
    EXPECT_FALSE(none.fd.valid());
}

} // namespace
