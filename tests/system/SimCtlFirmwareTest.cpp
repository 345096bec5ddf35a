// The firmware commands of olbin-simctl against olbin-simhost --serve, through the device
// model: upload, create, read back and download; a reset that takes the device off the bus and
// back running its new record; a device that leaves mid-upload; one-line failures.
#include "tests/system/SimHostFixture.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace olbin::integration {
namespace {

using SimCtlFirmwareTest = SimHostFixture;

// Written as status prints it, 16 lower-case digits without 0x, because lists_device compares the
// strings exactly.
constexpr const char* kModelD = "0a0b0c0001002002";

// A firmware file of `length` bytes whose text record says vendor 1a2b, product 4, SDK 3.1 and
// application 2.7.
std::string firmware_bytes(size_t length) {
    // `length` must be at least 1069: a space at 1000, the 67-byte record from 1001 and a space at
    // 1068. Each replacement swaps equal numbers of bytes, so the result keeps the length asked
    // for.
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // Setting the lowest bit keeps each filler byte from being zero. The i / 977 term shifts
        // the pattern every 977 bytes, so that data read back from a wrong offset does not match
        // by chance.
        bytes[i] = char((i * 131 + i / 977) | 1);
    }
    std::string record = "56448A3A-77AB-4631-A34D-5CD917EE4B24";
    // The explicit length of 31 keeps the embedded NULs, at which the constructor would otherwise
    // stop. The fields are 5, 5, 7, 4, 5 and 5 bytes wide. They are separate literals because \0
    // directly followed by a digit such as 1 would be read as one octal escape.
    record += std::string("3\0\0\0\0" "1\0\0\0\0" "1a2b\0\0\0" "4\0\0\0" "2\0\0\0\0" "7\0\0\0\0",
                          31);
    bytes.replace(1000, 1, " ");
    bytes.replace(1001, record.size(), record);
    bytes.replace(1001 + record.size(), 1, " ");
    return bytes;
}

// A file that cannot be opened gives an empty string, so a comparison with the expected bytes
// fails instead of throwing.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for the nickname as well as the GUID, since a device is listed before its nickname has
// been read. A status without a device list counts as not yet, which lets eventually() ask again.
bool lists_device(const nlohmann::json& status, const std::string& guid) {
    if (!status.contains("devices")) {
        return false;
    }
    for (const nlohmann::json& device : status["devices"]) {
        if (device["guid"] == guid && device["nickname"] != "") {
            return true;
        }
    }
    return false;
}

TEST_F(SimCtlFirmwareTest, UploadCreateReadBackAndDownload) {
    ASSERT_TRUE(eventually([&] { return lists_device(status(), kModelD); }));
    const std::string file = directory_ + "/app2.bin";
    const std::string bytes = firmware_bytes(100000);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // olbin-simctl opens it.
    std::ofstream(file, std::ios::binary) << bytes;

    const Finished info = simctl({"fw-info", file});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(nlohmann::json::parse(info.out)["vendor_id"], "0x1a2b");

    const Finished uploaded = simctl({"fw", kModelD, "upload", file});
    ASSERT_EQ(uploaded.status, 0) << uploaded.err;
    EXPECT_NE(uploaded.out.find("progress 100 4\n"), std::string::npos) << uploaded.out;
    // The length must equal the uploaded file's, because the read-back below is compared with all
    // 100000 bytes.
    const Finished created = simctl({"fw", kModelD, "create", "app2", "100000", "0x30000", "0x30040"});
    ASSERT_EQ(created.status, 0) << created.err;
    const Finished images = simctl({"fw", kModelD, "images"});
    ASSERT_EQ(images.status, 0) << images.err;
    const nlohmann::json list = nlohmann::json::parse(images.out);
    // Four images are there from the start, as the last test's count confirms, so the new one is
    // at index 4.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[4]["name"], "app2");
    EXPECT_EQ(list[4]["flash_address"], "0x00070000");

    const Finished read = simctl({"fw", kModelD, "read", "app2", directory_ + "/out.bin"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read_file(directory_ + "/out.bin"), bytes);
    const Finished download = simctl({"fw", kModelD, "download", directory_ + "/flash.bin"});
    ASSERT_EQ(download.status, 0) << download.err;
    const std::string flash = read_file(directory_ + "/flash.bin");
    ASSERT_EQ(flash.size(), 2097152u);
    // The flash address listed above is also the offset in the downloaded flash: the image fills
    // 0x70000 up to, not including, 0x886A0.
    EXPECT_EQ(flash.substr(0x70000, bytes.size()), bytes);
}

TEST_F(SimCtlFirmwareTest, ResetLeavesTheBusAndReturnsRunningTheNewRecord) {
    ASSERT_TRUE(eventually([&] { return lists_device(status(), kModelD); }));
    const std::string file = directory_ + "/vorl.bin";
    std::ofstream(file, std::ios::binary) << firmware_bytes(20000);
    ASSERT_EQ(simctl({"fw", kModelD, "upload", file}).status, 0);
    // The record named vorl is replaced: the old one is deleted, then one of the same name is
    // created with the length of the uploaded file.
    ASSERT_EQ(simctl({"fw", kModelD, "delete", "vorl"}).status, 0);
    ASSERT_EQ(simctl({"fw", kModelD, "create", "vorl", "20000", "0x30000", "0x30040"}).status, 0);
    // Started before the reset, so that the removal cannot pass unseen.
    std::unique_ptr<ChildProcess> watcher = watch();
    const Finished reset = simctl({"fw", kModelD, "reset"});
    ASSERT_EQ(reset.status, 0) << reset.err;
    // Removal, then arrival and interface ready once the device is back.
    bool removed = false;
    bool arrived = false;
    // Order matters here: an arrival counts only after the removal, and a 4 only after that
    // arrival. The 4 that a watcher gets on registering is therefore skipped. If 10 s pass without
    // a line the loop ends, and the check below reports what was missed.
    while (std::optional<std::string> line = watcher->read_line(10s)) {
        removed = removed || *line == "1 removal";
        arrived = arrived || (removed && *line == "0 arrival");
        if (arrived && *line == "4 interface-ready") {
            break;
        }
    }
    EXPECT_TRUE(removed && arrived);
    ASSERT_TRUE(eventually([&] { return lists_device(status(), kModelD); }));
    const Finished info = simctl({"fw", kModelD, "info"});
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json record = nlohmann::json::parse(info.out);
    // These values come from the record in firmware_bytes, application 2.7 and vendor 1a2b, so
    // they show that the device runs the new image.
    EXPECT_EQ(record["app_version"], "2.7.0.0");
    EXPECT_EQ(record["vendor_id"], "0x1a2b");
}

TEST_F(SimCtlFirmwareTest, DeviceLeavingMidUploadIsAnAccessFailureAndCreatesNothing) {
    ASSERT_TRUE(eventually([&] { return lists_device(status(), kModelD); }));
    const std::string description = directory_ + "/leaving.json";
    std::ofstream(description) << R"({"product_id": 5, "serial": 9, "nickname": "Leaving",
        "transmitters": [{"audio": 2}], "receivers": [{"audio": 2}],
        "faults": {"loader": [{"op": "upload", "action": "leave", "after": 10}]}})";
    ASSERT_EQ(simctl({"plug", description}).status, 0);
    // Product 5 and serial 9 make the low half: 5 << 22 is 0x01400000, plus 9 gives 0x01400009.
    const std::string guid = "0a0b0c0001400009";
    ASSERT_TRUE(eventually([&] { return lists_device(status(), guid); }));
    const std::string file = directory_ + "/app.bin";
    std::ofstream(file, std::ios::binary) << firmware_bytes(50000);
    const Finished upload = simctl({"fw", guid, "upload", file});
    EXPECT_EQ(upload.status, 1);
    EXPECT_NE(upload.err.find("xptn_device_access->xptn_device: Device access failed"),
              std::string::npos)
        << upload.err;
    // The device stays away after the failed upload, so the next command fails earlier, at finding
    // it.
    const Finished gone = simctl({"fw", guid, "images"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("no device 0x" + guid + " on the bus"), std::string::npos) << gone.err;
}

TEST_F(SimCtlFirmwareTest, FailuresExitWithOneLine) {
    ASSERT_TRUE(eventually([&] { return lists_device(status(), kModelD); }));
    const std::string no_marker = directory_ + "/plain.bin";
    std::ofstream(no_marker) << "no record in here\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 2 is for a command line that does not fit, 1 for a request that was well formed but
    // failed.
    const std::vector<Case> cases = {
        {{"fw", kModelD, "upload", directory_ + "/missing.bin"}, 1, "File open error"},
        {{"fw-info", no_marker}, 1, "Invalid firmware binary"},
        {{"fw", "0a0b0c00010020ff", "images"}, 1, "no device 0x0a0b0c00010020ff on the bus"},
        {{"fw", kModelD, "create", "x", "10"}, 2, "create NAME LENGTH MEM ENTRY"},
        {{"fw", kModelD, "test", "many"}, 2, "MODE must be a number"},
        {{"fw", "not-a-guid", "info"}, 2, "16 hexadecimal digits"},
        {{"fw", kModelD, "format"}, 2, "unknown fw operation"},
    };
    for (const Case& c : cases) {
        // Relies on each case having at least two arguments.
        SCOPED_TRACE(c.args[1]);
        const Finished finished = simctl(c.args);
        EXPECT_EQ(finished.status, c.status) << finished.err;
        EXPECT_NE(finished.err.find(c.message), std::string::npos) << finished.err;
        EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1);
    }
    // Still the four images from the start: neither the failed upload nor the rejected create
    // added one.
    const Finished images = simctl({"fw", kModelD, "images"});
    EXPECT_EQ(nlohmann::json::parse(images.out).size(), 4u);
}

} // namespace
} // namespace olbin::integration
