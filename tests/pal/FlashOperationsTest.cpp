// The device object's flash operations against the simulated flash loader: image table, image
// reads, upload then create, read back and download, test mode, and the firmware files' records.
#include "PalSimDevice.h"

#include "pal/firmware_file.h"
#include "sim/device/SimFlashLoader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace pal_test {
namespace {

using namespace pelm::vorl;

std::string sample_bytes(size_t length) {
    std::string out(length, '\0');
    // The factor 31 alone would repeat every 256 bytes; i / 251 shifts the pattern. Index 0 gives
    // 0, while index 256 gives 7936 + 1, which is 1 as a byte, so a block moved by 256 bytes does
    // not compare equal.
    for (size_t i = 0; i < length; ++i)
        out[i] = char(i * 31 + i / 251);
    return out;
}

std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = ::testing::TempDir() + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A text record: vendor 1a2b, product 4, SDK 3.1, application 2.7.
std::string text_record() {
    std::string record = kFW_APP_INFO_TEXT_MARKER;
    // The fields are 5, 5, 7, 4, 5 and 5 bytes wide, 31 in all. The explicit length keeps the
    // string from ending at the first NUL, and the literals are split so that a digit after \0 is
    // not read as part of an octal escape.
    record += std::string("3\0\0\0\0" "1\0\0\0\0" "1a2b\0\0\0" "4\0\0\0" "2\0\0\0\0" "7\0\0\0\0", 31);
    return record;
}

SimDeviceDescription with_flash(const std::string& json) {
    SimDeviceDescription d = model_d_description();
    d.flash = olbin::sim::SimFlashDescription::from_json(nlohmann::json::parse(json), "flash");
    return d;
}

std::vector<std::string> image_names(device& device) {
    std::vector<std::string> names;
    uint32_t descriptor[kFlashDescriptorQuadlets];
    // Indexes run from 0 until image_info returns false, so the table size need not be known. The
    // name is read from the start of the descriptor and has to be NUL-terminated there.
    for (uint32_t i = 0; device.image_info(i, descriptor); ++i)
        names.push_back(reinterpret_cast<const char*>(descriptor));
    return names;
}

TEST(FlashOperations, ImageTableOfTheDefaultFlash) {
    OpenedDevice world(model_d_description());
    EXPECT_EQ(image_names(*world.device),
              (std::vector<std::string>{"redboot", "vorl", "redboot config", "fis directory"}));
}

TEST(FlashOperations, ImageReadOf9000BytesTakesThreeReads) {
    // Each read needs a second poll, so its percentage is reported.
    OpenedDevice world(with_flash(R"({"busy_ms": {"memory_read": 5},
                                      "images": [{"name": "eap_defaults", "length": 9000}]})"));
    std::string data;
    EXPECT_EQ(world.device->image_read("eap_defaults", data), 9000u);
    EXPECT_EQ(data, std::string(world.firewire.device.flash_loader().flash().images()[0].bytes.begin(),
                                world.firewire.device.flash_loader().flash().images()[0].bytes.end()));
    EXPECT_EQ(world.firewire.device.flash_loader().operations().at(FL_OP_MEMORY_READ), 3u);
    std::vector<uint32_t> percentages;
    for (const auto& [value, op] : world.device->progress_calls)
        if (op == FL_OP_MEMORY_READ)
            percentages.push_back(value);
    // The values are the shares reached before each read. Steps of 4000 bytes give 0, then 4000 *
    // 100 / 9000 = 44 and 8000 * 100 / 9000 = 88; image_read adds no closing 100.
    EXPECT_EQ(percentages, (std::vector<uint32_t>{44, 88})); // 0 reports nothing
    std::string none;
    // The whole name has to match, so an existing name with more text after it is not found. An
    // unknown image gives length 0 and no data, not an exception.
    EXPECT_EQ(world.device->image_read("eap_defaults_but_longer", none), 0u);
    EXPECT_EQ(world.device->image_read("missing", none), 0u);
    EXPECT_TRUE(none.empty());
}

TEST(FlashOperations, UploadCreateReadBackAndDownload) {
    OpenedDevice world(model_d_description());
    // The record starts at offset 30000 with more bytes behind it, so firmware_info has to search
    // for it at the end of the test. The total is 30000 + 67 + 77 = 30144 bytes.
    const std::string bytes = sample_bytes(30000) + text_record() + sample_bytes(77);
    const std::string file = write_file("app2.bin", bytes);
    EXPECT_EQ(world.device->firmware_upload(file, "app2", false), bytes.size());
    // The upload has to come first: image_create is given no data, just a name, a length and
    // addresses for the bytes already sent.
    world.device->image_create("app2", uint32_t(bytes.size()), 0x30000, 0x30040);
    EXPECT_EQ(image_names(*world.device).back(), "app2");
    std::string back;
    EXPECT_EQ(world.device->image_read("app2", back), bytes.size());
    EXPECT_EQ(back, bytes);
    const std::string dump = ::testing::TempDir() + "flash.bin";
    EXPECT_EQ(world.device->firmware_download(dump), 0x200000u);
    const std::string flash = read_file(dump);
    // A fatal check, because substr below throws if the address lies beyond the end of a short
    // dump. The dump begins at flash address 0, so an image's flash address is also its offset in
    // the file.
    ASSERT_EQ(flash.size(), 0x200000u);
    const uint32_t address = world.firewire.device.flash_loader().flash().find("app2")->flash_address;
    EXPECT_EQ(flash.substr(address, bytes.size()), bytes);
    EXPECT_EQ(world.device->progress_calls.back(),
              (std::pair<uint32_t, uint32_t>{100, FL_OP_MEMORY_READ}));
    EXPECT_EQ(device::firmware_info(file).vendor_id, 0x1a2bu);
}

TEST(FlashOperations, UploadFailuresCreateNothing) {
    struct Case {
        const char* name;
        const char* rule;
        bool checksum32;
    };
    // An offset of 1 already upsets the byte sum. The 32-bit form is given 256, which a byte sum
    // would not notice. The third case fails in the transfer itself.
    const Case cases[] = {
        {"checksum_one_higher", R"({"op": "upload_verify", "action": "checksum_offset", "value": 1})",
         false},
        {"checksum32_off", R"({"op": "upload_verify", "action": "checksum_offset", "value": 256})",
         true},
        {"chunk_error", R"({"op": "upload", "action": "error", "after": 2})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDeviceDescription d = model_d_description();
        // The simulated loader and the checksum32 argument have to use the same form; otherwise an
        // upload could fail for that mismatch and not for the injected fault.
        d.flash.checksum = c.checksum32 ? olbin::sim::SimChecksumForm::words
                                        : olbin::sim::SimChecksumForm::bytes;
        d.faults.loader = olbin::sim::SimLoaderFault::list_from_json(
            nlohmann::json::parse(std::string("[") + c.rule + "]"), "loader");
        OpenedDevice world(d);
        const std::string bytes = sample_bytes(5000);
        EXPECT_THROW(world.device->firmware_upload(
                         reinterpret_cast<const unsigned char*>(bytes.data()),
                         uint32_t(bytes.size()), "app2", c.checksum32),
                     xptn_device_firmware);
        EXPECT_EQ(image_names(*world.device).size(), 4u);
    }
}

// The byte sum is compared modulo 256: an offset of 256 leaves the low byte as it was and the
// upload succeeds, where an offset of 1 is refused.
TEST(FlashOperations, ChecksumOf256MoreStillPassesTheByteSum) {
    SimDeviceDescription d = model_d_description();
    d.faults.loader = olbin::sim::SimLoaderFault::list_from_json(
        nlohmann::json::parse(R"([{"op": "upload_verify", "action": "checksum_offset",
                                   "value": 256}])"),
        "loader");
    OpenedDevice world(d);
    const std::string bytes = sample_bytes(3000);
    EXPECT_EQ(world.device->firmware_upload(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            uint32_t(bytes.size()), "x", false),
              3000u);
}

TEST(FlashOperations, DeleteReplaceAndTestMode) {
    OpenedDevice world(with_flash(R"({"caps": 1})"));
    const std::string bytes = sample_bytes(1000);
    world.device->firmware_upload(reinterpret_cast<const unsigned char*>(bytes.data()), 1000,
                                  "vorl", false);
    // The name vorl is already in the default table. Creating it again replaces the entry without
    // a delete: the length becomes 1000, and the count of 3 after one deletion shows that no
    // second entry was added.
    world.device->image_create("vorl", 1000, 0x30000, 0x30040);
    EXPECT_EQ(world.firewire.device.flash_loader().flash().find("vorl")->length(), 1000u);
    world.device->image_delete("redboot config");
    EXPECT_EQ(image_names(*world.device).size(), 3u);
    // A second delete is refused because the name is gone, whereas image_read answers a missing
    // name with 0.
    EXPECT_THROW(world.device->image_delete("redboot config"), xptn_device_firmware);
    world.device->test_mode(15);
    EXPECT_EQ(world.firewire.device.flash_loader().test_mode(), 15u);
}

TEST(FlashOperations, ResetTakesTheDeviceOffTheBusAndBackIntoItsNewRecord) {
    OpenedDevice world(model_d_description());
    const std::string bytes = sample_bytes(300) + text_record();
    world.device->firmware_upload(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  uint32_t(bytes.size()), "vorl", false);
    // Deleting the old image leaves the uploaded bytes in place, so the create that follows can
    // still use them.
    world.device->image_delete("vorl");
    world.device->image_create("vorl", uint32_t(bytes.size()), 0x30000, 0x30040);
    world.device->reset();
    // Running the host for the hand-off delay carries the device to its departure. Until it
    // returns, a read through the old object fails as an access error.
    world.firewire.host.run_for(olbin::sim::SimFlashLoader::kHandOffDelay);
    EXPECT_EQ(world.firewire.host.departures, 1);
    uint32_t quadlet = 0;
    EXPECT_THROW(world.device->ohci_read(0, &quadlet, 1), xptn_device_access);
    world.firewire.host.run_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(world.firewire.host.returns, 1);
    reference<RecordingDevice> reopened;
    // A new object is opened so that the application record is read again. Version 2.7 is packed
    // as 2 << 24 | 7 << 20 = 0x02700000.
    reopened = new RecordingDevice;
    const DEVICE_INFO info = info_of(world.firewire.device.guid());
    reopened->open(world.bus.get(), &info);
    EXPECT_EQ(reopened->m_app_info.app_version, 0x02700000u);
    EXPECT_EQ(reopened->m_app_info.vendor_id, 0x1a2bu);
}

TEST(FlashOperations, LeaveMidUploadIsADeviceAccessFailureAndCreatesNothing) {
    SimDeviceDescription d = model_d_description();
    d.faults.loader = olbin::sim::SimLoaderFault::list_from_json(
        nlohmann::json::parse(R"([{"op": "upload", "action": "leave", "after": 3}])"), "loader");
    OpenedDevice world(d);
    const std::string bytes = sample_bytes(10000);
    EXPECT_THROW(world.device->firmware_upload(reinterpret_cast<const unsigned char*>(bytes.data()),
                                               uint32_t(bytes.size()), "app2", false),
                 xptn_device_access);
    // The table is read from the simulator, because the device object can't reach a device that
    // has left the bus.
    EXPECT_EQ(world.firewire.device.flash_loader().flash().images().size(), 4u);
}

TEST(FlashOperations, FailingPollReadsAreWaitedOut) {
    // The flash_info operation stays busy for 30 ms, so its completion is polled for, while two
    // reads in the 12 bytes from offset 1048580 go unanswered. These must count as not finished
    // yet; passing the first failure up would abort the download.
    SimDeviceDescription d = with_flash(R"({"busy_ms": {"flash_info": 30}})");
    d.faults = olbin::sim::SimDeviceFaults::from_json(
        nlohmann::json::parse(R"({"no_answers": [{"offset": 1048580, "length": 12,
                                                  "access": "read", "count": 2}]})"),
        "faults");
    OpenedDevice world(d);
    const std::string dump = ::testing::TempDir() + "flash_polls.bin";
    EXPECT_EQ(world.device->firmware_download(dump), 0x200000u);
}

TEST(FirmwareInfo, Records) {
    FL_GET_APP_INFO_RETURN binary{};
    binary.sdk_version = 0x03100000;
    binary.app_version = 0x02700000;
    binary.vendor_id = 0x1a2b;
    binary.product_id = 4;
    std::strcpy(binary.text1, "text one");
    binary.word = 0x12345678;
    const std::string raw(reinterpret_cast<const char*>(&binary), sizeof binary);
    const std::string marker = kFW_APP_INFO_MARKER;
    // The replacement keeps the 31 bytes behind the 36-byte marker, so the parser has to separate
    // the fields by width alone.
    std::string unterminated = text_record();
    // Every field runs into the next one; the last ends with the record.
    unterminated.replace(36, 31, "3333311111" "1a2b1a2" "4444" "22222" "77777");
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t vendor;
        uint32_t app_version;
        uint32_t product;
    };
    // One byte is skipped between marker and binary data, be it NUL, blank, newline or an
    // exclamation mark. In the unterminated case the version digits overflow their places: 0x22222
    // << 24 keeps 0x22000000, 0x77777 << 20 keeps 0x77700000, and their OR is 0x77700000.
    const Case cases[] = {
        {"binary_at_0", marker + '\0' + raw, 0x1a2b, 0x02700000, 4},
        {"binary_after_one_blank", " " + marker + " " + raw, 0x1a2b, 0x02700000, 4},
        {"binary_after_three_blanks", "ab   " + marker + "\n" + raw, 0x1a2b, 0x02700000, 4},
        {"binary_inside_a_word", "xyz" + marker + "!" + raw, 0x1a2b, 0x02700000, 4},
        {"text_at_0", text_record(), 0x1a2b, 0x02700000, 4},
        {"text_after_three_blanks", "   " + text_record() + "tail", 0x1a2b, 0x02700000, 4},
        {"text_empty_vendor",
         std::string(kFW_APP_INFO_TEXT_MARKER) +
             std::string("3\0\0\0\0" "1\0\0\0\0" "\0\0\0\0\0\0\0" "4\0\0\0" "2\0\0\0\0" "7\0\0\0\0",
                         31),
         0, 0x02700000, 4},
        {"text_unterminated_fields", unterminated, 0x1a2b1a2, 0x22222u << 24 | 0x77777u << 20,
         0x4444},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FL_GET_APP_INFO_RETURN info =
            device::firmware_info(write_file(std::string("fw_") + c.name, c.bytes));
        EXPECT_EQ(info.vendor_id, c.vendor);
        EXPECT_EQ(info.app_version, c.app_version);
        EXPECT_EQ(info.product_id, c.product);
        // The word field is not passed on from the file: the binary cases store 0x12345678 and
        // still read back 0.
        EXPECT_EQ(info.word, 0u);
    }
    EXPECT_STREQ(device::firmware_info(write_file("fw_binary_text", marker + '\0' + raw)).text1,
                 "text one");
}

TEST(FirmwareInfo, Refusals) {
    // A file that can't be opened has its own class; one that opens but holds no complete record
    // gives xptn_resource_firmware.
    EXPECT_THROW(device::firmware_info("/nonexistent/firmware.bin"), xptn_resource_file);
    EXPECT_THROW(device::firmware_info(write_file("fw_none", "no marker in here at all\n")),
                 xptn_resource_firmware);
    const std::string marker = kFW_APP_INFO_MARKER;
    EXPECT_THROW(device::firmware_info(write_file("fw_short_binary", marker + " " +
                                                                         std::string(143, 'x'))),
                 xptn_resource_firmware);
    // The complete text record is 36 + 31 = 67 bytes. Cutting it to 66 removes just the last
    // padding NUL, and that is already refused.
    EXPECT_THROW(device::firmware_info(write_file("fw_short_text", text_record().substr(0, 66))),
                 xptn_resource_firmware);
}

} // namespace
} // namespace pal_test
