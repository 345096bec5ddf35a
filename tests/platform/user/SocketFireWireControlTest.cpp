// The FireWire user library, simulator control and uptime over the socket.
#include "platform/user/FireWireLib.h"
#include "tests/platform/user/ClientFixture.h"

#include <gtest/gtest.h>
#include <numeric>

namespace olbin::sim::test {
namespace {

using SocketFireWireTest = ClientTest;
using SocketControlTest = ClientTest;

// Drives the FireWire device interface and the simulator controls from the client side, and checks
// the effect in the server's own state. A device is looked up by GUID, turned into a plug-in and
// then into a device interface, which must be opened before it can read or write. The service
// handle travels beside the interface and is released separately. The control tests compare both
// the answer the client gets and the request the server logged.
CFMutableDictionaryRef firewire_matching(uint64_t guid) {
    CFMutableDictionaryRef matching = IOServiceMatching("IOFireWireDevice");
    // CFNumber has no unsigned 64-bit type, so the GUID is stored as a signed number with the same
    // bits. A GUID with its top bit set becomes negative here.
    const int64_t value = static_cast<int64_t>(guid);
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
    CFDictionarySetValue(matching, CFSTR("GUID"), number);
    // The dictionary keeps its own reference to the number, so the one from the create call is
    // given up.
    CFRelease(number);
    return matching;
}

// The device interface of a GUID, as the control panel makes it.
IOFireWireDeviceInterface* device_interface(mach_port_t master, uint64_t guid,
                                            io_service_t* service) {
    *service = IOServiceGetMatchingService(master, firewire_matching(guid));
    if (*service == IO_OBJECT_NULL)
        return nullptr;
    IOCFPlugInInterface* plug_in = nullptr;
    int32_t score = 0;
    // On failure the caller still owns the service handle, which was stored through `service`
    // before this point.
    if (IOCreatePlugInInterfaceForService(*service, kIOFireWireLibTypeID, kIOCFPlugInInterfaceID,
                                          &plug_in, &score) != kIOReturnSuccess)
        return nullptr;
    void* device = nullptr;
    plug_in->QueryInterface(kIOFireWireDeviceInterfaceID_v9, &device);
    // The plug-in is only the way to the device interface, which holds its own reference and
    // outlives it. If the query fails, `device` is still null and that is what the caller gets.
    IODestroyPlugInInterface(plug_in);
    return static_cast<IOFireWireDeviceInterface*>(device);
}

TEST_F(SocketFireWireTest, DeviceOfAnUnknownGuidIsNotFound) {
    EXPECT_EQ(IOServiceGetMatchingService(master_, firewire_matching(0x1234)), IO_OBJECT_NULL);
}

TEST_F(SocketFireWireTest, BlocksMoveToAndFromTheDevice) {
    io_service_t service = IO_OBJECT_NULL;
    IOFireWireDeviceInterface* device = device_interface(master_, kTestGuid, &service);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->Open(), kIOReturnSuccess);
    std::vector<uint8_t> block(512);
    // The values wrap every 256 bytes, so block[7] is 7 and block[511] is 255.
    std::iota(block.begin(), block.end(), uint8_t{0});
    const FWAddress address(0xFFFF, 0x100);
    uint32_t size = static_cast<uint32_t>(block.size());
    ASSERT_EQ(device->Write(service, &address, block.data(), &size, false, 0), kIOReturnSuccess);
    EXPECT_EQ(size, 512u);
    // The low part of the address is the offset into the device's memory: the byte at 0x100 + 7 is
    // block[7].
    EXPECT_EQ(server_->firewire_memory(kTestGuid)[0x100 + 7], 7);

    // Changed behind the client's back, so the read below can only return 0xC3 if it really asks
    // the device.
    server_->firewire_memory(kTestGuid)[0x100] = 0xC3;
    std::vector<uint8_t> back(512);
    // The size is both input and output, so it is set again before each transfer.
    size = 512;
    ASSERT_EQ(device->Read(service, &address, back.data(), &size, false, 0), kIOReturnSuccess);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(back[0], 0xC3);
    EXPECT_EQ(back[511], block[511]);

    const FWAddress past_end(0xFFFF, 4000);
    size = 512;
    // From 4000 these 512 bytes would reach offset 4511. The read fails as a whole, and the size
    // comes back as 0 to say that nothing was moved.
    EXPECT_EQ(device->Read(service, &past_end, back.data(), &size, false, 0), kIOReturnNoDevice);
    EXPECT_EQ(size, 0u);
    device->Close();
    device->Release();
    IOObjectRelease(service);
}

TEST_F(SocketFireWireTest, OpenIsExclusiveAcrossClientsUntilClosedOrGone) {
    mach_port_t other = MACH_PORT_NULL;
    ASSERT_EQ(olbin::user::open_master_port(server_->path(), &other), kIOReturnSuccess);
    io_service_t mine_service = IO_OBJECT_NULL;
    io_service_t theirs_service = IO_OBJECT_NULL;
    IOFireWireDeviceInterface* mine = device_interface(master_, kTestGuid, &mine_service);
    IOFireWireDeviceInterface* theirs = device_interface(other, kTestGuid, &theirs_service);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);

    ASSERT_EQ(theirs->Open(), kIOReturnSuccess);
    // The two interfaces belong to different links, so the refusal has to come from the server,
    // which both share.
    EXPECT_EQ(mine->Open(), kIOReturnExclusiveAccess);
    io_service_t unrelated_service = IO_OBJECT_NULL;
    IOFireWireDeviceInterface* unrelated =
        device_interface(master_, kOtherGuid, &unrelated_service);
    EXPECT_EQ(unrelated->Open(), kIOReturnSuccess) << "another device is not locked";
    uint32_t size = 4;
    uint8_t bytes[4];
    const FWAddress address(0xFFFF, 0);
    // Having failed to open, this interface may not read either, even though another client has
    // the device open.
    EXPECT_EQ(mine->Read(mine_service, &address, bytes, &size, false, 0), kIOReturnNotOpen);

    theirs->Close();
    EXPECT_EQ(mine->Open(), kIOReturnSuccess);
    mine->Close();

    // A client that leaves releases its open.
    ASSERT_EQ(theirs->Open(), kIOReturnSuccess);
    // There is no Close() before this: the open has to end with the interface and its link.
    theirs->Release();
    IOObjectRelease(theirs_service);
    olbin::user::close_master_port(other);
    // The server may notice the departure a little later, so the open is retried. A successful try
    // closes again at once and leaves the device free.
    EXPECT_TRUE(eventually([&] {
        const bool opened = mine->Open() == kIOReturnSuccess;
        if (opened)
            mine->Close();
        return opened;
    }));
    mine->Release();
    unrelated->Release();
    IOObjectRelease(mine_service);
    IOObjectRelease(unrelated_service);
}

TEST_F(SocketControlTest, RequestsReachTheSimulatorAndItsAnswersComeBack) {
    struct Case {
        const char* name;
        std::function<kern_return_t(std::string*)> call;
        kern_return_t status;
        std::string message;
        // The request as the server wrote it down, which shows that the arguments arrived intact.
        std::string logged;
    };
    const Case cases[] = {
        {"plug",
         [&](std::string* m) { return olbin::user::sim_plug(master_, "/tmp/device.json", m); },
         kIOReturnSuccess, "plugged /tmp/device.json", "plug /tmp/device.json"},
        {"unplug", [&](std::string* m) { return olbin::user::sim_unplug(master_, 77, m); },
         kIOReturnNoDevice, "no device 77", "unplug 77"},
        {"bus reset", [&](std::string* m) { return olbin::user::sim_bus_reset(master_, m); },
         kIOReturnSuccess, "bus reset", "bus-reset"},
        {"faults",
         [&](std::string* m) {
             return olbin::user::sim_set_device_faults(master_, 5, R"({"rules":[]})", m);
         },
         kIOReturnSuccess, "", R"(faults 5 {"rules":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A call that left the message alone would be caught, even in the case that expects an
        // empty one.
        std::string message = "unset";
        // A refused request still carries text: unplugging device 77 gives kIOReturnNoDevice
        // together with "no device 77".
        EXPECT_EQ(c.call(&message), c.status);
        EXPECT_EQ(message, c.message);
        ASSERT_FALSE(server_->control_log().empty());
        // The log grows over the cases, so only its last entry belongs to this one.
        EXPECT_EQ(server_->control_log().back(), c.logged);
    }
}

TEST_F(SocketControlTest, UptimeIsTheSimulatedComputersAndMovesOn) {
    uint64_t first = 0;
    uint64_t second = 0;
    ASSERT_EQ(olbin::user::sim_uptime(master_, &first), kIOReturnSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(olbin::user::sim_uptime(master_, &second), kIOReturnSuccess);
    // The uptime is in nanoseconds: 20 ms are 20,000,000. There is no upper bound, because a sleep
    // may last longer than asked.
    EXPECT_GE(second - first, 20'000'000u);
}

} // namespace
} // namespace olbin::sim::test
