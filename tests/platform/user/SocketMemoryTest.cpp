// Memory that a user client hands out, mapped by the client through the socket.
#include "tests/platform/user/ClientFixture.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/mman.h>

namespace olbin::sim::test {
namespace {

using SocketMemoryTest = ClientTest;

// Maps a driver's memory into the client and compares it with the server's own view of the same
// bytes, which the fixture offers as kernel_memory. Memory type 0 may be mapped for writing, type
// 1 only for reading, and type 2 is refused. Writes on one side must show on the other without a
// further call, so the tests read through volatile pointers, which make the compiler load the byte
// each time.
TEST_F(SocketMemoryTest, ReadWriteMemoryIsSharedBothWays) {
    io_connect_t connect = open_connection();
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory64(connect, 0, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    ASSERT_GE(size, 4096u);
    auto* client = reinterpret_cast<volatile uint8_t*>(address);
    uint8_t* kernel = server_->kernel_memory(0);
    client[10] = 0x5A;
    EXPECT_EQ(kernel[10], 0x5A);
    kernel[11] = 0xA5;
    EXPECT_EQ(client[11], 0xA5);
    EXPECT_EQ(IOConnectUnmapMemory64(connect, 0, mach_task_self(), address), kIOReturnSuccess);
    // The first unmap used the address up, so a second one no longer names a mapping.
    EXPECT_EQ(IOConnectUnmapMemory64(connect, 0, mach_task_self(), address), kIOReturnBadArgument);
    IOServiceClose(connect);
}

TEST_F(SocketMemoryTest, ReadOnlyMapOfWritableMemoryLeavesItWritableForOthers) {
    io_connect_t reader = open_connection();
    io_connect_t writer = open_connection();
    mach_vm_address_t read_address = 0;
    mach_vm_address_t write_address = 0;
    mach_vm_size_t size = 0;
    // The reader maps first, so a read-only limit wrongly put on the memory itself would make the
    // writer's map below fail.
    ASSERT_EQ(IOConnectMapMemory64(reader, 0, mach_task_self(), &read_address, &size,
                                   kIOMapAnywhere | kIOMapReadOnly),
              kIOReturnSuccess);
    ASSERT_EQ(
        IOConnectMapMemory64(writer, 0, mach_task_self(), &write_address, &size, kIOMapAnywhere),
        kIOReturnSuccess);
    reinterpret_cast<volatile uint8_t*>(write_address)[5] = 0x3C;
    EXPECT_EQ(reinterpret_cast<volatile uint8_t*>(read_address)[5], 0x3C);
    IOServiceClose(reader);
    IOServiceClose(writer);
}

TEST_F(SocketMemoryTest, ReadOnlyMemoryCannotBeMappedOrMadeWritable) {
    io_connect_t connect = open_connection();
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    // Leaving out kIOMapReadOnly asks for write access. The request is refused and not quietly
    // turned into a read-only map.
    EXPECT_EQ(IOConnectMapMemory64(connect, 1, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnNotWritable);
    ASSERT_EQ(IOConnectMapMemory64(connect, 1, mach_task_self(), &address, &size,
                                   kIOMapAnywhere | kIOMapReadOnly),
              kIOReturnSuccess);
    auto* client = reinterpret_cast<volatile uint8_t*>(address);
    server_->kernel_memory(1)[0] = 0x77;
    EXPECT_EQ(client[0], 0x77) << "the kernel's writes show through";
    errno = 0;
    // Page protection alone could be lifted with mprotect, so the mapping itself has to rule out
    // writing.
    EXPECT_NE(::mprotect(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE), 0)
        << "the mapping cannot be made writable afterwards";
    IOServiceClose(connect);
}

TEST_F(SocketMemoryTest, UnknownMemoryTypeIsRefusedWithTheDriversCode) {
    io_connect_t connect = open_connection();
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    // This code is the driver's own answer for a type it does not have, and it must arrive
    // unchanged.
    EXPECT_EQ(IOConnectMapMemory64(connect, 2, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnNoMemory);
    IOServiceClose(connect);
}

} // namespace
} // namespace olbin::sim::test
