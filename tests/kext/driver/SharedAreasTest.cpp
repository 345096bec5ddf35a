// The MIDI area and the interface-ready word live in their own page-aligned shareable buffers,
// so a client process can map them: the ready word read-only, showing the driver's state as it
// changes.
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "tests/kext/driver/DriverWorld.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <sys/mman.h>

namespace olbin::driver_test {
namespace {

// Checks where the driver's shared buffers lie and that a second mapping of the ready word shows
// live values. Each test builds its own world and goes through the manager's memory descriptors.
// Inside() compares addresses as integers over a half-open range, so an address just past the
// object counts as outside.
bool Inside(const void* p, const void* object, size_t size) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto o = reinterpret_cast<uintptr_t>(object);
    return a >= o && a < o + size;
}

TEST(SharedAreasTest, AreasArePageAlignedAndOutsideTheManager) {
    DriverWorld world;
    OlbinFirewire* m = world.manager();
    ASSERT_NE(m->MidiAreaMemory(), nullptr);
    ASSERT_NE(m->InterfaceReadyMemory(), nullptr);
    EXPECT_GE(m->MidiAreaMemory()->getCapacity(), kMidiAreaBytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m->midi_area) % 4096, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m->interface_ready) % 4096, 0u);
    // The manager's pointer and the descriptor must name the same memory, or a client would map a
    // buffer the driver does not use.
    EXPECT_EQ(m->MidiAreaMemory()->getBytesNoCopy(), m->midi_area);
    EXPECT_EQ(m->InterfaceReadyMemory()->getBytesNoCopy(), m->interface_ready);
    EXPECT_FALSE(Inside(m->midi_area, m, sizeof(OlbinFirewire)));
    EXPECT_FALSE(Inside(m->interface_ready, m, sizeof(OlbinFirewire)));
}

TEST(SharedAreasTest, ReadOnlyMappingOfTheReadyWordFollowsTheDriver) {
    DriverWorld world;
    kernel::UniqueFd fd;
    ASSERT_EQ(world.manager()->InterfaceReadyMemory()->createHandOutFd(true, &fd),
              kIOReturnSuccess);
    // The descriptor was handed out as read-only, so a shared writable mapping must be refused.
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0), MAP_FAILED);
    void* view = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd.get(), 0);
    ASSERT_NE(view, MAP_FAILED);
    // Volatile makes each check read memory again, so the change from 0 to 1 is seen through the
    // one mapping.
    const volatile uint32_t* ready = static_cast<const volatile uint32_t*>(view);
    EXPECT_EQ(*ready, 0u) << "nothing settled before the first device";

    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.run_until([&] { return world.device_count() == 1; }));
    ASSERT_TRUE(world.settle());
    EXPECT_EQ(*ready, 1u);
    munmap(view, 4096);
}

} // namespace
} // namespace olbin::driver_test
