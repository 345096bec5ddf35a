// The device object's register side: transfers in blocks, the sections read at open, fetch and
// update, the nickname and the model names, against an in-process simulated device.
#include "PalSimDevice.h"

#include "shared/selectors.h"

#include <gtest/gtest.h>

namespace pal_test {
namespace {

using namespace pelm::vorl;
using std::chrono::milliseconds;

// 325 quadlets are 1300 bytes, which go out as 512 + 512 + 276 at the offsets 0, 512 and 1024. The
// log's size is taken after the open, so the transfers of the open are not counted.
TEST(DeviceTransfers, MoveInBlocksOfAtMost512Bytes) {
    OpenedDevice world(model_d_description());
    std::vector<uint32_t> buffer(325); // 1300 bytes
    const size_t first = world.firewire.log.size();
    world.device->ohci_read(0, buffer.data(), 325);
    const auto reads = world.firewire.transfers_since(first);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].bytes, 512u);
    EXPECT_EQ(reads[1].bytes, 512u);
    EXPECT_EQ(reads[2].bytes, 276u);
    EXPECT_EQ(reads[1].offset, 512u);
    EXPECT_EQ(reads[2].offset, 1024u);
}

TEST(DeviceTransfers, WriteOf4097QuadletsIsRefusedBeforeAnyTraffic) {
    OpenedDevice world(model_d_description());
    // 4097 quadlets are 16388 bytes, one quadlet more than 16 KiB. The unchanged log shows that
    // the length is checked before the first block, so a refused write leaves no part of itself on
    // the device.
    const std::vector<uint32_t> data(4097);
    const size_t first = world.firewire.log.size();
    EXPECT_THROW(world.device->ohci_write(0x100000, data.data(), 4097), xptn_internal);
    EXPECT_EQ(world.firewire.log.size(), first);
}

TEST(DeviceTransfers, ExclusiveAccessIsRetriedForAtMostTwoSeconds) {
    struct Case {
        const char* name;
        uint64_t held_ms;
        bool succeeds;
    };
    const Case cases[] = {{"released_after_1s", 1000, true}, {"held_for_3s", 3000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a device of its own, so neither the time that has passed nor the hold
        // carries over to the next one.
        OpenedDevice world(model_d_description());
        const uint64_t start = world.firewire.now_us();
        // The simulation counts in microseconds: 1000 ms become 1000000 us after the start, and
        // 3000 ms become 3000000 us.
        world.firewire.held_elsewhere_until_us = start + c.held_ms * 1000;
        uint32_t quadlet = 0;
        if (c.succeeds) {
            EXPECT_NO_THROW(world.device->ohci_read(0, &quadlet, 1));
            EXPECT_GE(world.firewire.now_us() - start, 1000'000u);
        } else {
            EXPECT_THROW(world.device->ohci_read(0, &quadlet, 1), xptn_device_access);
            // The bound leaves 100 ms above two seconds for the last try. It also lies well before
            // the release at three seconds, so the exception comes from giving up and not from the
            // end of the hold.
            EXPECT_LT(world.firewire.now_us() - start, 2100'000u);
        }
    }
}

TEST(DeviceTransfers, ErrorResponseIsADeviceTimeoutAndAGoneDeviceAnAccessFailure) {
    SimDeviceDescription d = model_d_description();
    olbin::sim::SimFaultRule rule;
    // The rule hits reads of the "tx" section alone, so the open still succeeds and the first
    // failure is the one in fetch_tx().
    rule.target = {olbin::sim::SimFaultTarget::Kind::section, "tx"};
    rule.access = olbin::sim::kSimAccessRead;
    d.faults.rules.push_back(rule);
    OpenedDevice world(d);
    EXPECT_THROW(world.device->fetch_tx(), xptn_device_timeout);
    // Offset 0 is not covered by the fault rule. That read fails because the device has left the
    // bus, and the different exception type lets a caller tell the two situations apart.
    world.firewire.host.on_bus = false;
    uint32_t quadlet = 0;
    EXPECT_THROW(world.device->ohci_read(0, &quadlet, 1), xptn_device_access);
}

TEST(DeviceOpen, ClockCapsAndNamesOnlyFromAGlobalSectionOf26QuadletsOrMore) {
    struct Case {
        uint32_t global_size;
        size_t names;
    };
    // A 26-quadlet section ends at clock_sync_caps: its names are whatever follows it.
    for (const Case& c : {Case{25, 0}, Case{26, 13}, Case{95, 13}}) {
        SCOPED_TRACE(c.global_size);
        SimDeviceDescription d = model_d_description();
        d.global_size = c.global_size;
        OpenedDevice world(d);
        // The expected word is 0x10210016, with 0x1021 in the upper half and 0x16 in the lower
        // half.
        EXPECT_EQ(world.device->m_clock_caps, c.names == 0 ? 0u : (0x1021u << 16) | 0x16u);
        EXPECT_EQ(world.device->m_clock_names.size(), c.names);
        if (c.global_size == 95) {
            EXPECT_EQ(world.device->m_clock_names[0], "AES 1");
            EXPECT_EQ(world.device->m_clock_names[12], "Internal");
        }
    }
}

TEST(DeviceOpen, ShortNameListRepeatsUntilThirteen) {
    SimDeviceDescription d = model_d_description();
    // On the device each name is followed by a backslash, and the list by one more.
    d.source_names = {"A", "B", "C"};
    OpenedDevice world(d);
    // The device holds A, B and C each closed by a backslash, plus one more backslash. Cutting at
    // the backslashes gives five parts: A, B, C and two empty ones. Going round them for 13 names
    // takes two full rounds and three more: 5 + 5 + 3.
    const std::vector<std::string> expected = {"A", "B", "C", "", "",  "A", "B",
                                               "C", "", "",  "A", "B", "C"};
    EXPECT_EQ(world.device->m_clock_names, expected);
}

TEST(DeviceOpen, ReadsTheRunningFirmwareAndTheLoaderCaps) {
    SimDeviceDescription d = model_d_description();
    // Gives the loader caps a value other than 0, so that the last check can tell a value that was
    // read from a field left empty.
    d.flash.caps = 1;
    OpenedDevice world(d);
    EXPECT_EQ(world.device->m_app_info.app_version, d.firmware_version);
    EXPECT_EQ(world.device->m_app_info.vendor_id, 0x0A0B0Cu);
    EXPECT_EQ(world.device->m_app_info.product_id, 4u);
    EXPECT_EQ(world.device->m_app_info.sdk_version, d.flash.sdk_version);
    EXPECT_STREQ(world.device->m_app_info.text1, "Olbin Engineering Ltd.");
    EXPECT_EQ(world.device->m_loader_caps, 1u);
}

TEST(DeviceOpen, OldLoaderIdentityComesFromTheVersionRecordAndImageZero) {
    struct Case {
        const char* name;
        uint32_t vendor_in_record;
        uint32_t expected_vendor;
    };
    // Firmware that does not know its vendor leaves the version record's text empty.
    const Case cases[] = {{"with_vendor_text", 0x1a2b, 0x1a2b},
                          {"without_vendor_text", 0, kDeviceVendorId}};
    // Both cases put the vendor into the GUID. With 0x1a2b the version record has vendor text and
    // that vendor is reported; with 0 the text is empty and kDeviceVendorId takes its place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDeviceDescription d = model_d_description();
        d.flash.loader = olbin::sim::SimLoaderGeneration::old;
        d.guid = olbin::sim::make_guid(c.vendor_in_record, 4, 0x2002);
        // The top byte 0x02 is the major number and the next four bits, 7, are the minor one. In
        // the same way 0x03100000 below is 3.1.
        d.firmware_version = 0x02700000; // application 2.7
        OpenedDevice world(d);
        const FL_GET_APP_INFO_RETURN& info = world.device->m_app_info;
        EXPECT_EQ(info.vendor_id, c.expected_vendor);
        EXPECT_EQ(info.product_id, 4u);
        EXPECT_EQ(info.app_version, 0x02700000u);
        EXPECT_EQ(info.sdk_version, 0x03100000u); // 3.1 from image 0's descriptor
        EXPECT_EQ(info.word, 0u);
    }
}

TEST(DeviceOpen, AnotherGuidsServiceIsNotFound) {
    SimFireWire firewire(model_d_description());
    reference<TestBus> bus;
    bus = new TestBus;
    reference<RecordingDevice> device;
    // The device is built by hand here, since OpenedDevice would already open it with the matching
    // GUID. The record below names a GUID that the simulated device does not have, and open()
    // throws instead of taking the service it does find.
    device = new RecordingDevice;
    const DEVICE_INFO info = info_of(0x0A0B0C0000401001);
    EXPECT_THROW(device->open(bus.get(), &info), xptn_internal);
}

TEST(DeviceStreams, EntriesOfTheSimulatedDevice) {
    OpenedDevice world(model_d_description());
    world.device->fetch_rx();
    world.device->fetch_tx();
    EXPECT_EQ(world.device->m_rx_count, 2u);
    EXPECT_EQ(world.device->m_tx_count, 1u);
    // The channels of all receivers lie in one flat list. The first receiver has 8 and the second
    // 2, so index 8 is the first channel of the second receiver and its isoc is 1.
    ASSERT_EQ(world.device->m_rx_channels.size(), 10u);
    EXPECT_EQ(world.device->m_rx_channels[8].name, "Phones L");
    EXPECT_EQ(world.device->m_rx_channels[8].isoc, 1u);
    EXPECT_EQ(world.device->m_rx_channels[8].channel_number, 0xFFFFFFFFu);
    EXPECT_EQ(world.device->m_rx_midi, 1u);
    EXPECT_EQ(world.device->m_tx_counts[0].audio, 8u);
    EXPECT_EQ(world.device->m_tx_counts[0].midi, 1u);
}

TEST(DeviceStreams, Limits) {
    struct Case {
        const char* name;
        size_t receivers;
        uint32_t audio;
        uint32_t entry_size;
        bool accepted;
    };
    // The accepted extreme is 4 receivers with 64 channels each, 256 in all. One receiver more or
    // one channel more makes fetch_rx() throw.
    const Case cases[] = {
        {"four_entries_of_64", 4, 64, 326, true},
        {"five_entries", 5, 2, 326, false},
        {"65_channels", 1, 65, 326, false},
        {"entry_size_80_read_as_70", 3, 2, 80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDeviceDescription d = model_d_description();
        d.entry_size = c.entry_size;
        d.receivers.assign(c.receivers, {{c.audio, c.audio, c.audio}, 0, {}});
        // Entries smaller than 326 quadlets have less room for names, so there each channel is
        // called just "c".
        for (auto& entry : d.receivers)
            for (uint32_t i = 0; i < c.audio; ++i)
                entry.names.push_back(c.entry_size >= 326 ? "c" + std::to_string(i) : "c");
        OpenedDevice world(d);
        const size_t first = world.firewire.log.size();
        if (!c.accepted) {
            EXPECT_THROW(world.device->fetch_rx(), xptn_internal);
            continue;
        }
        EXPECT_NO_THROW(world.device->fetch_rx());
        EXPECT_EQ(world.device->m_rx_channels.size(), c.receivers * c.audio);
        if (c.entry_size == 80) {
            const auto reads = world.firewire.transfers_since(first);
            // One read for the head of the section and one for each of the three receivers. Of an
            // 80-quadlet entry the first 70 are read, 280 bytes, but the step to the next entry
            // follows the device's own size, 80 * 4 = 320 bytes.
            ASSERT_EQ(reads.size(), 4u);
            EXPECT_EQ(reads[1].bytes, 280u);
            EXPECT_EQ(reads[2].offset - reads[1].offset, 320u);
        }
    }
}

TEST(DeviceFetch, BitsSayWhatIsReadAgain) {
    struct Case {
        const char* name;
        uint32_t bits;
        bool clock;
        bool rx_read;
    };
    // Bit 0x1 asks for the receivers and bit 0x20 for the clock. With no bit set, neither the
    // device nor the driver is asked.
    const Case cases[] = {
        {"rx_only", 0x1, false, true}, {"clock_only", 0x20, true, false}, {"nothing", 0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedDevice world(model_d_description());
        const size_t first = world.firewire.log.size();
        world.device->fetch(info_of(world.firewire.device.guid()), c.bits);
        EXPECT_EQ(world.device->m_rx_count != 0, c.rx_read);
        // The two sources are kept apart: receivers come from the device's registers and show in
        // the transfer log, while the clock comes from the driver and shows as one request on the
        // bus.
        EXPECT_EQ(world.firewire.log.size() != first, c.rx_read);
        EXPECT_EQ(world.bus->requests.size(), c.clock ? 1u : 0u);
        EXPECT_EQ(world.device->m_cache[0].clock.measured_rate == 48000, c.clock);
    }
}

TEST(DeviceFetch, AnotherGuidOrASlotOfFiveIsRefused) {
    OpenedDevice world(model_d_description());
    const DEVICE_INFO before = world.device->m_cache[0].info;
    DEVICE_INFO other = info_of(0x0A0B0C0000401001);
    // The bits are valid, so it is the GUID that is refused. The comparison below shows that the
    // check comes before the cache is written, and the old entry survives a refused fetch.
    EXPECT_THROW(world.device->fetch(other, 0x1), xptn_internal);
    EXPECT_EQ(std::memcmp(&world.device->m_cache[0].info, &before, sizeof before), 0);
    // Slot 5 is the first one refused; slot 4 is still accepted by the same call below.
    EXPECT_THROW(world.device->fetch(info_of(world.firewire.device.guid(), 5), 0x20),
                 xptn_internal);
    EXPECT_NO_THROW(world.device->fetch(info_of(world.firewire.device.guid(), 4), 0x20));
}

TEST(DeviceUpdate, SecondUpdateCallsNothing) {
    OpenedDevice world(model_d_description());
    // With all bits set everything is read, so the first update() has changes to pass on and
    // returns true. It uses them up, and the second one finds none and returns false.
    world.device->fetch(info_of(world.firewire.device.guid()), 0xFFFFFFFF);
    EXPECT_TRUE(world.device->update());
    EXPECT_FALSE(world.device->update());
}

TEST(DeviceNickname, SendsTheDriverFirstThenTheRegister) {
    OpenedDevice world(model_d_description());
    // This is the name the device already has, so setting it sends nothing to the driver.
    world.device->nickname("Rack Model D");
    EXPECT_TRUE(world.bus->requests.empty());
    const size_t first = world.firewire.log.size();
    world.device->nickname("Studio Rack");
    ASSERT_EQ(world.bus->requests.size(), 1u);
    EXPECT_EQ(world.bus->requests[0].selector, uint32_t(ioctl::kIoctlDeviceNicknameSet));
    EXPECT_EQ(world.bus->requests[0].in.size(), 512u);
    EXPECT_EQ(world.firewire.device.nickname(), "Studio Rack");
    // The driver's request has 512 bytes of input, but the register takes 64. That write is the
    // last transfer of the call.
    EXPECT_EQ(world.firewire.transfers_since(first).back().bytes, 64u);
    EXPECT_EQ(world.device->nickname_text(), "Studio Rack");
    // Slot 5 is past the last accepted one, so the nickname is refused with the same exception as
    // a fetch for such a slot.
    world.device->m_cache[0].info.idx = 5;
    EXPECT_THROW(world.device->nickname("Other"), xptn_internal);
}

TEST(DeviceModelName, KnownAndUnknownProducts) {
    EXPECT_EQ(device::model_name(4), "Olbin Engineering Ltd. Model D");
    EXPECT_EQ(device::model_name(12), "n/a.");
    EXPECT_EQ(device::model_name(1), "Olbin Engineering Ltd. Model A");
}

TEST(DeviceInputStatus, UpperHalfOfRegisterAndCache) {
    OpenedDevice world(model_d_description());
    // Of 0x00400003 the call returns the upper half, 0x00400000, and takes it out of the cache, so
    // these bits are not handed out from there twice. The lower half, 0x3, stays in the cache.
    world.device->m_cache[0].clock.input_status = 0x00400003;
    EXPECT_EQ(world.device->input_status(), 0x00400000u);
    EXPECT_EQ(world.device->m_cache[0].clock.input_status, 0x3u);
}

} // namespace
} // namespace pal_test
