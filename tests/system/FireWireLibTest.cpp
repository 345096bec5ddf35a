// The FireWire user library of a client process, reaching the simulated devices of
// olbin-simhost --serve through the computer's FireWire family: blocks read and written in a
// device's register space, the device's own error answers, the generation check, and exclusive
// access between clients.
#include "platform/user/FireWireLib.h"
#include "platform/user/SimHost.h"
#include "tests/system/SimHostFixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace olbin::integration {
namespace {

// The same device that olbin-simctl prints as 0a0b0c0000401001. open_device matches on this
// number, so both clients in the exclusivity test reach one device.
constexpr uint64_t kDeskGuid = 0x0A0B0C0000401001ull;
constexpr uint16_t kRegisterHi = 0xFFFF;
// The low half of a 48-bit address. read() always supplies kRegisterHi as the high half, so the
// tests vary only these 32 bits.
constexpr uint32_t kRegisterLo = 0xE0000000;
// Counted in bytes from the start of the global section, unlike the section table, whose entries
// count quadlets.
constexpr uint32_t kNicknameOffset = 0x0C;
// The FireWire family's statuses as a client receives them: a response code above the
// family's response base, and the bus-reset status.
constexpr IOReturn kResponseBase = static_cast<IOReturn>(0xE0008010u);
// 0xE0008010 + 7 = 0xE0008017; the type error below is 0xE0008016 in the same way.
constexpr IOReturn kAddressError = kResponseBase + 7;
constexpr IOReturn kTypeError = kResponseBase + 6;
constexpr IOReturn kBusReset = static_cast<IOReturn>(0xE0008001u);

class FireWireLibTest : public SimHostFixture {
protected:
    // The second assertion retries the whole lookup for up to 10 s, since the device may not be
    // published yet when the port opens. A failed assertion leaves SetUp, and the test body is
    // then skipped.
    void SetUp() override {
        SimHostFixture::SetUp();
        ASSERT_EQ(olbin::user::open_master_port(socket_, &master_), kIOReturnSuccess);
        ASSERT_TRUE(eventually([&] { return (device_ = open_device(master_, &service_)) != nullptr; }, 10s));
    }
    // GoogleTest runs this even after SetUp failed, so device_ may still be null. What was
    // obtained last is released first, and the base ends its part only after the port is closed.
    void TearDown() override {
        if (device_ != nullptr) {
            device_->Release();
        }
        IOObjectRelease(service_);
        olbin::user::close_master_port(master_);
        SimHostFixture::TearDown();
    }

    // Static, with the port and service passed in, so that a test can act as a second client
    // beside the fixture's own. The caller releases both the returned interface and the service
    // reference; null means that no device could be opened.
    static IOFireWireDeviceInterface* open_device(mach_port_t master, io_service_t* service) {
        CFMutableDictionaryRef matching = IOServiceMatching("IOFireWireDevice");
        // CFNumber has no unsigned 64-bit type. The GUID's top bit is clear, so its value survives
        // the cast.
        const int64_t guid = static_cast<int64_t>(kDeskGuid);
        CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &guid);
        CFDictionarySetValue(matching, CFSTR("GUID"), number);
        // The dictionary holds its own reference to the number. The dictionary itself is not
        // released here because IOServiceGetMatchingService consumes it.
        CFRelease(number);
        *service = IOServiceGetMatchingService(master, matching);
        if (*service == IO_OBJECT_NULL) {
            return nullptr;
        }
        IOCFPlugInInterface* plug_in = nullptr;
        int32_t score = 0;
        if (IOCreatePlugInInterfaceForService(*service, kIOFireWireLibTypeID,
                                              kIOCFPlugInInterfaceID, &plug_in,
                                              &score) != kIOReturnSuccess) {
            return nullptr;
        }
        void* device = nullptr;
        plug_in->QueryInterface(kIOFireWireDeviceInterfaceID_v9, &device);
        // The device interface was obtained with a reference of its own, so it outlives the
        // plug-in that produced it.
        IODestroyPlugInInterface(plug_in);
        return static_cast<IOFireWireDeviceInterface*>(device);
    }

    // The size of `bytes` on entry is the length asked for; on return it is the length the family
    // reported, so callers can check both from one vector.
    IOReturn read(uint32_t address, std::vector<uint8_t>& bytes, bool fail_on_reset = false,
                  uint32_t generation = 0) {
        const FWAddress at(kRegisterHi, address);
        uint32_t size = static_cast<uint32_t>(bytes.size());
        const IOReturn result =
            device_->Read(service_, &at, bytes.data(), &size, fail_on_reset, generation);
        bytes.resize(size);
        return result;
    }

    // The global section's address, from quadlet 0 of the section table (big-endian).
    uint32_t global_section() {
        // A table entry of 00 00 00 0A means 10 quadlets, or 40 bytes, and gives 0xE0000028.
        std::vector<uint8_t> table(4);
        EXPECT_EQ(read(kRegisterLo, table), kIOReturnSuccess);
        const uint32_t quadlets = uint32_t{table[0]} << 24 | uint32_t{table[1]} << 16 |
                                  uint32_t{table[2]} << 8 | table[3];
        return kRegisterLo + quadlets * 4;
    }

    mach_port_t master_ = MACH_PORT_NULL;
    io_service_t service_ = IO_OBJECT_NULL;
    IOFireWireDeviceInterface* device_ = nullptr;
};

// A text register holds its characters so that swapping each quadlet gives them in order.
std::string register_text(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Comparing q + 3 with the size skips an incomplete last quadlet and also copes with an empty
    // vector, where size() - 3 would wrap around.
    for (size_t q = 0; q + 3 < bytes.size(); q += 4) {
        for (size_t i = 0; i < 4; ++i) {
            text.push_back(static_cast<char>(bytes[q + 3 - i]));
        }
    }
    // Without a NUL, find returns npos and the whole text is kept.
    return text.substr(0, text.find('\0'));
}

TEST_F(FireWireLibTest, RegistersAreReadAndWrittenThroughTheFamily) {
    ASSERT_EQ(device_->Open(), kIOReturnSuccess);
    const uint32_t nickname = global_section() + kNicknameOffset;
    std::vector<uint8_t> name(64);
    ASSERT_EQ(read(nickname, name), kIOReturnSuccess);
    EXPECT_EQ(name.size(), 64u);
    EXPECT_EQ(register_text(name), "Desk Model A");

    // "Station" and its NUL in register order: the quadlets "Stat" and "ion\0", each reversed.
    const uint8_t written[8] = {'t', 'a', 't', 'S', 0, 'n', 'o', 'i'};
    const FWAddress at(kRegisterHi, nickname);
    uint32_t size = sizeof(written);
    ASSERT_EQ(device_->Write(service_, &at, written, &size, false, 0), kIOReturnSuccess);
    EXPECT_EQ(size, sizeof(written));
    std::vector<uint8_t> back(8);
    ASSERT_EQ(read(nickname, back), kIOReturnSuccess);
    EXPECT_EQ(std::memcmp(back.data(), written, sizeof(written)), 0);
    EXPECT_EQ(register_text(back), "Station");
    device_->Close();
}

TEST_F(FireWireLibTest, FailuresComeBackAsTheFamilyReportsThem) {
    ASSERT_EQ(device_->Open(), kIOReturnSuccess);
    struct Case {
        const char* what;
        uint32_t address;
        uint32_t size;
        bool fail_on_reset;
        uint32_t generation;
        IOReturn expected;
    };
    // The first two cases leave the generation check off, so the error is about the access itself.
    // The third reads a valid address and can fail only through its generation.
    const Case cases[] = {
        {"unmapped address", 0x10000000, 4, false, 0, kAddressError},
        {"not whole quadlets", kRegisterLo, 6, false, 0, kTypeError},
        {"a generation long gone", kRegisterLo, 4, true, 0xFFFF, kBusReset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(c.size);
        EXPECT_EQ(read(c.address, bytes, c.fail_on_reset, c.generation), c.expected);
        // The vector went in with 4 or 6 bytes, so being empty shows that the family reported zero
        // bytes transferred.
        EXPECT_TRUE(bytes.empty());
    }
    device_->Close();
}

TEST_F(FireWireLibTest, OpenIsExclusiveBetweenClients) {
    // A port of its own makes this a separate client, although it lives in the same process.
    mach_port_t other = MACH_PORT_NULL;
    ASSERT_EQ(olbin::user::open_master_port(socket_, &other), kIOReturnSuccess);
    io_service_t other_service = IO_OBJECT_NULL;
    IOFireWireDeviceInterface* theirs = open_device(other, &other_service);
    ASSERT_NE(theirs, nullptr);
    ASSERT_EQ(device_->Open(), kIOReturnSuccess);
    EXPECT_EQ(theirs->Open(), kIOReturnExclusiveAccess);
    device_->Close();
    // The same interface that was just refused succeeds now, so a refusal must leave it usable and
    // Close must give up the exclusive access.
    EXPECT_EQ(theirs->Open(), kIOReturnSuccess);
    theirs->Close();
    theirs->Release();
    IOObjectRelease(other_service);
    olbin::user::close_master_port(other);
}

} // namespace
} // namespace olbin::integration
