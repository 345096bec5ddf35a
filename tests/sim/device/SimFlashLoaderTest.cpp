// The simulated flash loader as a host drives it: parameters into the data area, the opcode with
// bit 31, polls until bit 31 clears; images, upload buffer, checksums, busy time and progress,
// the reset's power cycle and the loader's fault rules.
#include "FakeSimDeviceHost.h"
#include "SimTestSupport.h"

#include "shared/vorl_flash_loader.h"
#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimFirmwareRecord.h"

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace olbin::sim::test {
namespace {

using namespace pelm::vorl;
using std::chrono::milliseconds;

// Drives the simulated loader through its register block with a fake host whose clock moves only
// when a test runs it. The Loader helper writes parameters to the data area, then the opcode with
// the execute bit, runs time until that bit clears, and reads the status and the result.
// Parameters and results share the data area, so a result has to be read before the next operation
// is given parameters. The larger helpers build on that cycle to list images, upload in chunks,
// create an image and read flash back. Tests that expect a stuck or departing device start the
// operation and move the clock themselves.
constexpr uint32_t kBlock = 0x100000;
constexpr uint32_t kData = 0x10002C;

// Host-order words of a text or of bytes, as the host sends them after its quadlet swap.
std::vector<uint32_t> words_of(const std::string& bytes, size_t quadlets) {
    // The zero fill pads short input and a longer one is cut. On a little-endian host "vorl" over
    // 4 quadlets becomes 0x6C726F76 and three zero words, which is how image names are passed.
    std::vector<uint32_t> words(quadlets, 0);
    std::memcpy(words.data(), bytes.data(), std::min(bytes.size(), quadlets * 4));
    return words;
}

// The host is declared before the device because members are initialised in that order and the
// device is constructed with a reference to the host.
struct Loader {
    FakeSimDeviceHost host;
    SimDevice device;

    explicit Loader(SimDeviceDescription description = baseline_description())
        : device(std::move(description), host) {}

    // Starts `opcode` after writing `params`; the opcode write's answer.
    SimResponse start(uint32_t opcode, const std::vector<uint32_t>& params = {}) {
        if (!params.empty()) {
            // Parameters go out in blocks of at most 128 quadlets, each at its own byte offset. A
            // full upload chunk has 2 + 256 = 258 quadlets and is written as 128, 128 and 2 at
            // offsets 0, 512 and 1024.
            for (size_t i = 0; i < params.size(); i += 128) {
                const std::vector<uint32_t> block(params.begin() + i,
                                                  params.begin() + std::min(params.size(), i + 128));
                // A non-fatal check, since the fatal ASSERT form only compiles in a function that
                // returns void.
                EXPECT_EQ(write_quadlets(device, kData + uint32_t(i) * 4, block),
                          SimResponse::complete);
            }
        }
        // This write triggers the operation, so it must come after the parameter blocks.
        return write_quadlets(device, kBlock + 4, {opcode | FL_OP_EXECUTE});
    }
    bool busy() { return (read_quadlet(device, kBlock + 4) & FL_OP_EXECUTE) != 0; }
    uint32_t status() { return read_quadlet(device, kBlock + 8); }
    uint32_t progress() { return read_quadlet(device, kBlock + 12); }
    // Runs the operation to its end (at most `limit`); its status.
    uint32_t run(uint32_t opcode, const std::vector<uint32_t>& params = {},
                 milliseconds limit = milliseconds(60000)) {
        // A refused opcode write is recorded as a failure, yet polling and the status read still
        // follow.
        EXPECT_EQ(start(opcode, params), SimResponse::complete);
        // Busy is tested before time moves, so an operation that is already done costs no
        // simulated time. The limit turns an operation that never ends into a failed check and not
        // an endless loop; the default allows 6000 steps of 10 ms.
        for (milliseconds waited{0}; busy() && waited < limit; waited += milliseconds(10)) {
            host.run_for(milliseconds(10));
        }
        EXPECT_FALSE(busy()) << "operation " << opcode << " still running";
        return status();
    }
    // `at` is a byte offset from the same base as kData, while the length is counted in quadlets.
    std::vector<uint32_t> data(uint32_t quadlets, uint32_t at = kData) {
        return read_quadlets(device, at, quadlets);
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // Asks for index 0, 1, 2 and so on until a nonzero status, which is taken as the end of
        // the list. With the default flash, indices 0 to 3 succeed and 4 stops the loop.
        for (uint32_t i = 0; run(FL_OP_IMAGE_INFO, {i}) == 0; ++i) {
            // The name fills the first four quadlets of the descriptor, 16 bytes.
            out.push_back(host_text(data(4)));
        }
        return out;
    }
    void upload(const std::string& bytes) {
        // Each chunk is sent as its byte offset, its exact byte count and its data padded to whole
        // words. For 3001 bytes the chunks are 1024, 1024 and 953; the last takes 239 words, of
        // which the final three bytes are padding that the count leaves out.
        for (size_t offset = 0; offset < bytes.size(); offset += 1024) {
            const std::string chunk = bytes.substr(offset, 1024);
            std::vector<uint32_t> params = {uint32_t(offset), uint32_t(chunk.size())};
            const std::vector<uint32_t> words = words_of(chunk, (chunk.size() + 3) / 4);
            params.insert(params.end(), words.begin(), words.end());
            // A failed ASSERT leaves only this helper; the calling test goes on with an incomplete
            // upload buffer.
            ASSERT_EQ(run(FL_OP_UPLOAD, params), 0u);
        }
    }
    // Needs an upload of at least `length` bytes first, as the image is made from the upload
    // buffer. The result is the raw status, so that callers can test for refusals too.
    uint32_t create(const std::string& name, uint32_t length) {
        std::vector<uint32_t> params = {length, 0x30000, 0x30040};
        const std::vector<uint32_t> text = words_of(name, 4);
        params.insert(params.end(), text.begin(), text.end());
        // Brings the block to its full size, so quadlets past the length, the two addresses and
        // the name are sent as zero and do not keep an earlier operation's data.
        params.resize(kFlashCreateQuadlets, 0);
        return run(FL_OP_IMAGE_CREATE, params);
    }
    std::string read_flash(uint32_t address, uint32_t length) {
        EXPECT_EQ(run(FL_OP_MEMORY_READ, {address, length}), 0u);
        // The bytes read start after the two parameter quadlets, address and length, hence the 8.
        // The count is rounded up to whole quadlets and the surplus cut off below: 3001 bytes are
        // read as 751 quadlets, or 3004 bytes.
        const std::vector<uint32_t> words = data((length + 3) / 4, kData + 8);
        std::string out(words.size() * 4, '\0');
        std::memcpy(out.data(), words.data(), out.size());
        return out.substr(0, length);
    }
};

std::string sample_bytes(size_t length) {
    std::string out(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // The i / 7 term keeps the pattern from repeating every 256 bytes. Bytes 1024 apart differ
        // by 146 or 147 modulo 256, so a chunk stored at another chunk's offset shows up in a
        // comparison.
        out[i] = char(i * 31 + i / 7);
    }
    return out;
}

// Replaces the whole flash description of the baseline, with "{}" giving the defaults. An empty
// `faults_json` leaves the baseline's loader faults as they are.
SimDeviceDescription with_flash(const std::string& flash_json, const std::string& faults_json = "") {
    SimDeviceDescription d = baseline_description();
    d.flash = SimFlashDescription::from_json(nlohmann::json::parse(flash_json), "flash");
    if (!faults_json.empty()) {
        d.faults.loader =
            SimLoaderFault::list_from_json(nlohmann::json::parse(faults_json), "loader");
    }
    return d;
}

TEST(SimFlashLoader, DefaultFlashListsFourImagesAndRunsTheDescriptionsRecord) {
    Loader loader;
    EXPECT_EQ(loader.names(),
              (std::vector<std::string>{"redboot", "vorl", "redboot config", "fis directory"}));
    ASSERT_EQ(loader.run(FL_OP_IMAGE_INFO, {1}), 0u);
    const std::vector<uint32_t> vorl = loader.data(kFlashDescriptorQuadlets);
    EXPECT_EQ(vorl[kDescriptorFlashAddress], 0x20000u);
    EXPECT_EQ(vorl[kDescriptorMemoryAddress], 0x30000u);
    EXPECT_EQ(vorl[kDescriptorEntryPoint], 0x30040u);
    ASSERT_EQ(loader.run(FL_OP_APP_INFO), 0u);
    const std::vector<uint32_t> info = loader.data(kAppInfoQuadlets);
    EXPECT_EQ(info[1], loader.device.description().firmware_version);
    EXPECT_EQ(info[2], 0x0A0B0Cu);
    EXPECT_EQ(info[3], 1u);
    ASSERT_EQ(loader.run(FL_OP_FLASH_INFO), 0u);
    // The values agree with each other: 32 sectors of 0x10000 bytes make the 0x200000 bytes of
    // flash.
    EXPECT_EQ(loader.data(4), (std::vector<uint32_t>{0, 0x200000, 0x10000, 32}));
    EXPECT_EQ(read_quadlet(loader.device, kBlock + 0x10), 0u); // caps
}

TEST(SimFlashLoader, UploadCreateAndReadBackKeepTheBytesSent) {
    Loader loader;
    const std::string file = sample_bytes(3001);
    loader.upload(file);
    uint32_t sum = 0;
    for (char c : file) {
        // The cast matters where char is signed: a byte of 0xFF would otherwise subtract 1 and not
        // add 255.
        sum += uint8_t(c);
    }
    ASSERT_EQ(loader.run(FL_OP_UPLOAD_VERIFY, {3001}), 0u);
    EXPECT_EQ(loader.data(1)[0], sum);
    ASSERT_EQ(loader.create("app2", 3001), 0u);
    EXPECT_EQ(loader.names().back(), "app2");
    const SimFlashEntry* app2 = loader.device.flash_loader().flash().find("app2");
    ASSERT_NE(app2, nullptr);
    EXPECT_EQ(app2->flash_address, 0x70000u); // the first free sector after the default images
    EXPECT_EQ(loader.read_flash(app2->flash_address, 3001), file);
    // These are the three offsets where the zero padding of the last uploaded word would have
    // landed. They must read as erased flash, so only the stated length was programmed.
    EXPECT_EQ(loader.read_flash(app2->flash_address + 3001, 3), std::string(3, '\xFF'));
}

TEST(SimFlashLoader, VerifyWithTheWordsChecksumSumsWholeLittleEndianWords) {
    Loader loader(with_flash(R"({"checksum": "words"})"));
    // The explicit length keeps the embedded zero bytes, at which a plain literal would end. Nine
    // bytes hold two whole words, 0x04030201 and 0x01000005; the ninth byte, 0x09, is left out of
    // the sum.
    loader.upload(std::string("\x01\x02\x03\x04\x05\x00\x00\x01\x09", 9));
    ASSERT_EQ(loader.run(FL_OP_UPLOAD_VERIFY, {9}), 0u);
    EXPECT_EQ(loader.data(1)[0], 0x04030201u + 0x01000005u);
}

TEST(SimFlashLoader, CreateRefusals) {
    struct Case {
        const char* name;
        const char* flash;
        uint32_t uploaded;
        const char* image;
        uint32_t length;
        // A flag and not a status: 1 accepts whatever nonzero status the refusal gives, 0 demands
        // success.
        uint32_t expected_status_nonzero;
    };
    // The pairs sit on either side of a limit. A length of 101 is one more than the 100 bytes
    // uploaded, and with 8 sectors the one left free is just enough for a 100-byte image.
    const Case cases[] = {
        {"fewer_bytes_uploaded", "{}", 100, "new", 101, 1},
        {"name_exists_without_caps_bit", "{}", 100, "vorl", 100, 1},
        {"name_exists_with_caps_bit_replaces", R"({"caps": 1})", 100, "vorl", 100, 0},
        // The default images take 7 sectors.
        {"flash_full", R"({"sector_count": 7})", 100, "new", 100, 1},
        {"fits_in_the_last_free_sector", R"({"sector_count": 8})", 100, "new", 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loader loader(with_flash(c.flash));
        loader.upload(sample_bytes(c.uploaded));
        EXPECT_EQ(loader.create(c.image, c.length) != 0, c.expected_status_nonzero != 0);
    }
}

TEST(SimFlashLoader, ImagePastTheLastAndUnknownOperationsAnswerAnErrorStatus) {
    Loader loader;
    // The default images have indices 0 to 3, so 4 is the first one past the end.
    EXPECT_NE(loader.run(FL_OP_IMAGE_INFO, {4}), 0u);
    EXPECT_NE(loader.run(9), 0u);
    EXPECT_NE(loader.run(FL_OP_IMAGE_DELETE, words_of("nothing", 4)), 0u);
    EXPECT_EQ(loader.run(FL_OP_IMAGE_DELETE, words_of("vorl", 4)), 0u);
    EXPECT_EQ(loader.names().size(), 3u);
}

TEST(SimFlashLoader, LongOperationReportsProgressEvery250msAndRefusesWrites) {
    // 1000 ms at one report per 250 ms gives the four steps seen in the progress words.
    Loader loader(with_flash(R"({"busy_ms": {"image_delete": 1000}})"));
    ASSERT_EQ(loader.start(FL_OP_IMAGE_DELETE, words_of("redboot", 4)), SimResponse::complete);
    EXPECT_EQ(loader.progress(), 0u);
    // While an operation runs, the data area refuses writes too, not just the opcode register.
    EXPECT_EQ(write_quadlets(loader.device, kData, {0}), SimResponse::conflict_error);
    std::vector<uint32_t> words;
    // Three rounds and not four, because at 1000 ms the operation has ended and is no longer busy.
    for (int i = 0; i < 3; ++i) {
        loader.host.run_for(milliseconds(250));
        // Only the low digits change, from 1 to 3. The total of 4 is shifted left by 12, giving
        // 0x4000, and the 2 s time-out by 24.
        words.push_back(loader.progress());
        EXPECT_TRUE(loader.busy());
    }
    // Valid, a step time-out of 2 s, 4 steps in all.
    EXPECT_EQ(words, (std::vector<uint32_t>{0x82004001, 0x82004002, 0x82004003}));
    loader.host.run_for(milliseconds(250));
    EXPECT_FALSE(loader.busy());
    EXPECT_EQ(loader.status(), 0u);
}

TEST(SimFlashLoader, FaultRules) {
    struct Case {
        const char* name;
        const char* rules;
        uint32_t opcode;
        bool finishes;
        uint32_t status;
    };
    // A rule without "op" applies to whichever operation runs. "after": 1 lets one matching
    // operation pass, so the only one started here still finishes with status 0.
    const Case cases[] = {
        {"error_with_its_value", R"([{"op": "flash_info", "action": "error", "value": 7}])",
         FL_OP_FLASH_INFO, true, 7},
        {"other_operation_untouched", R"([{"op": "upload", "action": "error"}])",
         FL_OP_FLASH_INFO, true, 0},
        {"any_operation_stuck", R"([{"action": "stuck"}])", FL_OP_FLASH_INFO, false, 0},
        {"after_one_operation", R"([{"op": "flash_info", "action": "stuck", "after": 1}])",
         FL_OP_FLASH_INFO, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loader loader(with_flash("{}", c.rules));
        // Started without run(), which would report a stuck operation as a failure.
        ASSERT_EQ(loader.start(c.opcode), SimResponse::complete);
        loader.host.run_for(milliseconds(5000));
        EXPECT_EQ(!loader.busy(), c.finishes);
        // An operation that never finishes has no status worth comparing, so the last column is
        // unused there.
        if (c.finishes) {
            EXPECT_EQ(loader.status(), c.status);
        }
    }
}

TEST(SimFlashLoader, StallReportsProgressOnceAndNeverFinishes) {
    Loader loader(with_flash("{}", R"([{"op": "image_info", "action": "stall", "count": 1}])"));
    ASSERT_EQ(loader.start(FL_OP_IMAGE_INFO, {0}), SimResponse::complete);
    // 300 ms is just past the first report at 250 ms; the 3000 ms below would have room for twelve
    // more.
    loader.host.run_for(milliseconds(300));
    const uint32_t first = loader.progress();
    EXPECT_NE(first & kFlashProgressValid, 0u);
    loader.host.run_for(milliseconds(3000));
    EXPECT_EQ(loader.progress(), first);
    EXPECT_TRUE(loader.busy());
}

TEST(SimFlashLoader, ChecksumOffsetIsAddedToTheVerifySum) {
    Loader loader(with_flash("{}", R"([{"op": "upload_verify", "action": "checksum_offset",
                                        "value": 1}])"));
    // 0x10 + 0x20 is 0x30, and the rule's value of 1 makes it 0x31. The operation itself still
    // ends with status 0.
    loader.upload("\x10\x20");
    ASSERT_EQ(loader.run(FL_OP_UPLOAD_VERIFY, {2}), 0u);
    EXPECT_EQ(loader.data(1)[0], 0x31u);
}

TEST(SimFlashLoader, LeaveTakesTheDeviceOffForGood) {
    Loader loader(with_flash("{}", R"([{"op": "upload", "action": "leave"}])"));
    ASSERT_EQ(loader.start(FL_OP_UPLOAD, {0, 4, 0}), SimResponse::complete);
    // Stops one clock unit short of the delay, so this check and the next pin the hand-off to its
    // exact moment.
    loader.host.run_for(SimFlashLoader::kHandOffDelay - SimDuration(1));
    EXPECT_TRUE(loader.host.power_cycles.empty()) << "the write's answer goes out first";
    loader.host.run_for(SimDuration(1));
    ASSERT_EQ(loader.host.power_cycles.size(), 1u);
    // No return time means the device stays away, unlike a reset, which names one.
    EXPECT_FALSE(loader.host.power_cycles[0].back_after.has_value());
}

TEST(SimFlashLoader, ResetRebootsIntoTheBootImagesRecord) {
    Loader loader;
    // A new "vorl" whose text record says vendor 1a2b, product 4, application 2.7.
    std::string record = kFW_APP_INFO_TEXT_MARKER;
    // NUL-padded fields of 5, 5, 7, 4, 5 and 5 bytes, 31 in all. The literals are split so that a
    // \0 followed by a digit is not read as one longer octal escape.
    record += std::string("3\0\0\0\0" "1\0\0\0\0" "1a2b\0\0\0" "4\0\0\0" "2\0\0\0\0" "7\0\0\0\0",
                          31);
    // With other bytes on both sides, the record is found only by searching the image for its
    // marker.
    const std::string file = sample_bytes(100) + record + sample_bytes(50);
    loader.upload(file);
    // Deleted first, because creating a name that exists is refused while the caps bit is clear.
    ASSERT_EQ(loader.run(FL_OP_IMAGE_DELETE, words_of("vorl", 4)), 0u);
    ASSERT_EQ(loader.create("vorl", uint32_t(file.size())), 0u);
    ASSERT_EQ(loader.start(FL_OP_TEST, {10, 3, 0}), SimResponse::complete);
    // The second parameter is the mode, and it is in force as soon as the opcode write is
    // answered.
    EXPECT_EQ(loader.device.flash_loader().test_mode(), 3u);
    ASSERT_EQ(loader.start(FL_OP_RESET), SimResponse::complete);
    loader.host.run_for(SimFlashLoader::kHandOffDelay - SimDuration(1));
    EXPECT_TRUE(loader.host.power_cycles.empty()) << "the write's answer goes out first";
    loader.host.run_for(SimDuration(1));
    ASSERT_EQ(loader.host.power_cycles.size(), 1u);
    EXPECT_EQ(loader.host.power_cycles[0].back_after, SimDuration(milliseconds(2000)));
    EXPECT_EQ(loader.device.flash_loader().resets(), 1u);
    EXPECT_EQ(loader.device.flash_loader().test_mode(), 0u);
    // Checked without waiting out the 2000 ms: the boot image's record is already in place when
    // the power cycle is requested.
    const auto& running = loader.device.flash_loader().running();
    EXPECT_EQ(running.vendor_id, 0x1a2bu);
    EXPECT_EQ(running.product_id, 4u);
    // Versions carry the major number in the top byte and the minor in the next four bits: 2.7
    // gives 0x02700000 and 3.1 gives 0x03100000.
    EXPECT_EQ(running.app_version, 0x02700000u);
    EXPECT_EQ(running.sdk_version, 0x03100000u);
    EXPECT_EQ(read_quadlet(loader.device, global_offset_bytes(loader.device) +
                                              kFirmwareVersionField),
              0x02700000u);
}

TEST(SimFlashLoader, OldLoaderHasNoApplicationInformation) {
    Loader loader(with_flash(R"({"loader": "old"})"));
    EXPECT_NE(loader.run(FL_OP_APP_INFO), 0u);
    ASSERT_EQ(loader.run(FL_OP_VERSION_INFO), 0u);
    const std::vector<uint32_t> version = loader.data(kFlashVersionQuadlets);
    EXPECT_EQ(version[0], 1u);
    // The text spans two quadlets and shows the hexadecimal digits without a leading zero.
    EXPECT_EQ(host_text({version[1], version[2]}), "a0b0c");
    EXPECT_EQ(version[3], 1u); // 0x81200010: application 1.2
    EXPECT_EQ(version[4], 2u);
}

TEST(SimFlashLoader, FlashLoaderSectionTakesTheExistingFaultRules) {
    SimDeviceDescription d = baseline_description();
    d.faults = SimDeviceFaults::from_json(
        nlohmann::json::parse(R"({"no_answers": [{"section": "flash_loader", "access": "read",
                                                  "count": 2}]})"),
        "faults");
    FakeSimDeviceHost host;
    SimDevice device(d, host);
    // Twelve bytes from offset 4 take in opcode, status and progress in one read. The rule's count
    // of 2 uses up the first two reads, and the third is answered.
    EXPECT_EQ(device.read(kBase + kBlock + 4, 12).response, SimResponse::none);
    EXPECT_EQ(device.read(kBase + kBlock + 4, 12).response, SimResponse::none);
    EXPECT_EQ(device.read(kBase + kBlock + 4, 12).response, SimResponse::complete);
    EXPECT_EQ(device.read(kBase, 4).response, SimResponse::complete);
}

TEST(SimFlashDescription, MalformedFlashIsRefusedByName) {
    // Each text is paired with the path its error message has to contain. In the case with one
    // sector, two images of one byte each do not fit, since an image takes at least a whole
    // sector.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"sector_size": 0})", "flash"},
        {R"({"loader": "ancient"})", "flash.loader"},
        {R"({"busy_ms": {"format": 5}})", "flash.busy_ms.format"},
        {R"({"images": [{"name": "a"}]})", "flash.images[0]"},
        {R"({"images": [{"name": "a", "length": 1, "text": "x"}]})", "flash.images[0]"},
        {R"({"sector_count": 1, "images": [{"name": "a", "length": 1},
                                           {"name": "b", "length": 1}]})", "flash.images"},
        {R"({"unknown": 1})", "flash.unknown"},
    };
    for (const auto& [json, where] : cases) {
        SCOPED_TRACE(json);
        try {
            // Parsing and validate() are both inside the try, so it does not matter which of them
            // refuses the text.
            SimFlashDescription::from_json(nlohmann::json::parse(json), "flash").validate();
            ADD_FAILURE() << "accepted";
        } catch (const SimDescriptionError& error) {
            EXPECT_NE(std::string(error.what()).find(where), std::string::npos) << error.what();
        }
    }
}

TEST(SimFirmwareRecord, Crc32OfTheCheckString) {
    const std::string check = "123456789";
    // The CRC-32 of the ASCII digits 1 to 9 is the algorithm's customary check value.
    EXPECT_EQ(crc32_of({reinterpret_cast<const uint8_t*>(check.data()), check.size()}),
              0xCBF43926u);
}

} // namespace
} // namespace olbin::sim::test
