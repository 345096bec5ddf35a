// The memory a control connection hands out: type 0 the MIDI area, mapped read-write and shared
// with the driver; type 1 the interface-ready word, which no one can map writable; any other
// type is refused.
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "tests/kext/user_client/ControlConnection.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

namespace olbin::user_client_test {
namespace {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;
using driver_test::Describe;

// Brings up a driver world with one device, lets it settle, opens one connection and checks what
// that connection hands out. HandOut makes the call through the world's thread and returns both
// the result and the hand-out, whose file descriptor the tests then map with mmap. The mappings
// are compared with the driver's own state: in both directions for the MIDI area, and across a
// mode change for the ready word. Settling comes first because the ready word is expected to read
// 1 before anything is changed.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.add_device(Describe(1, 1));
        ASSERT_TRUE(world.run_until([&] { return world.device_count() == 1; }));
        ASSERT_TRUE(world.settle());
        connection = std::make_unique<ControlConnection>(world);
    }

    IOReturn HandOut(uint32_t type, bool read_only, kernel::MemoryHandOut& hand_out) {
        // Starts as an error so that a call that never ran can't pass for a success. The lambda
        // writes this local by reference, so it has to finish before on_thread returns.
        IOReturn result = kIOReturnError;
        world.on_thread([&] {
            result = connection->client()->handOutClientMemory(type, read_only, &hand_out);
        });
        return result;
    }

    DriverWorld world;
    // Declared after world and so destroyed before it, while the world it was built on still
    // exists.
    std::unique_ptr<ControlConnection> connection;
};

TEST_F(MemoryTest, TypesAndTheirAccess) {
    struct Case {
        const char* what;
        uint32_t type;
        IOReturn expected;
        uint64_t length;
        bool read_only;
    };
    const Case cases[] = {
        {"MIDI area", kIoctlMemoryMIDIBuffers, kIOReturnSuccess, kIoctlMemoryMIDIBuffersSize,
         false},
        {"interface-ready word", kIoctlMemoryInterfaceReady, kIOReturnSuccess,
         kIoctlMemoryInterfaceReadySize, true},
        {"type 2", 2, kIOReturnNoMemory, 0, false},
        {"a large type", 0xFFFFFFFF, kIOReturnNoMemory, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel::MemoryHandOut hand_out;
        // Both valid types are requested with read_only false, so the true expected for the ready
        // word comes from the driver and not from the request.
        EXPECT_EQ(HandOut(c.type, false, hand_out), c.expected);
        // A refused type must leave no usable descriptor behind. Its length and access are not
        // compared, so the 0 and false in those rows are only fillers.
        if (c.expected != kIOReturnSuccess) {
            EXPECT_FALSE(hand_out.fd.valid());
            continue;
        }
        EXPECT_GE(hand_out.length, c.length);
        EXPECT_EQ(hand_out.read_only, c.read_only);
    }
}

TEST_F(MemoryTest, MidiAreaIsSharedReadWrite) {
    kernel::MemoryHandOut hand_out;
    ASSERT_EQ(HandOut(kIoctlMemoryMIDIBuffers, false, hand_out), kIOReturnSuccess);
    void* view =
        mmap(nullptr, hand_out.length, PROT_READ | PROT_WRITE, MAP_SHARED, hand_out.fd.get(), 0);
    ASSERT_NE(view, MAP_FAILED);
    auto* bytes = static_cast<uint8_t*>(view);
    // The last byte goes from the mapping to the driver and the first byte the other way, which
    // covers both ends of the area and both directions.
    bytes[kIoctlMemoryMIDIBuffersSize - 1] = 0x5A;
    EXPECT_EQ(world.manager()->midi_area[kIoctlMemoryMIDIBuffersSize - 1], 0x5A);
    world.manager()->midi_area[0] = 0xA5;
    EXPECT_EQ(bytes[0], 0xA5);
    munmap(view, hand_out.length);
}

TEST_F(MemoryTest, ReadyWordCannotBeMappedWritable) {
    kernel::MemoryHandOut hand_out;
    ASSERT_EQ(HandOut(kIoctlMemoryInterfaceReady, false, hand_out), kIOReturnSuccess);
    ASSERT_TRUE(hand_out.read_only);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, hand_out.fd.get(), 0),
              MAP_FAILED);
    void* view = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, hand_out.fd.get(), 0);
    ASSERT_NE(view, MAP_FAILED);
    // Volatile makes each comparison below read memory again. Otherwise the compiler could reuse
    // the first 1, since nothing in this function writes the word.
    const volatile uint32_t* ready = static_cast<const volatile uint32_t*>(view);
    EXPECT_EQ(*ready, 1u);

    // The mapping follows the driver: a change clears the word until the bus settled again.
    ASSERT_EQ(connection->call_with(kIoctlOpModeSet, uint32_t{OP_MODE_SAFE_2}).result,
              kIOReturnSuccess);
    EXPECT_EQ(*ready, 0u);
    ASSERT_TRUE(world.settle());
    EXPECT_EQ(*ready, 1u);
    munmap(view, 4096);
}

} // namespace
} // namespace olbin::user_client_test
