// The device object's flash-loader operations: one operation and its polling, the running
// firmware's identity, the image table, image reads, deletes and creates, uploads, downloads,
// resets and test modes, and the firmware files' records.
#include "pal/device.h"
#include "pal/qlm_trace.h"
#include "pal/firmware_file.h"
#include "pal/from_string.h"
#include "pal/utilities.h"
#include "shared/vorl_constants.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

namespace pelm::vorl {

namespace {

// Poll period of a running operation.
constexpr int kPollMs = 10;
constexpr uint32_t kDefaultVendorId = kDeviceVendorId;
constexpr uint32_t kFlashBlockQuadlets = 44;
// Quadlets of an upload chunk's parameters: offset, length and 1024 bytes.
constexpr uint32_t kUploadParamQuadlets = 2 + kFlashUploadChunkBytes / 4;

// Multiplies in 64 bits, because part * 100 passes 32 bits from about 43 million on. Rounds down:
// 512 of 2048 gives 25, 1 of 300 gives 0.
uint32_t percent_of(uint64_t part, uint64_t whole) {
    return whole == 0 ? 0 : uint32_t(part * 100 / whole);
}

// A name as the loader takes it: at most 16 characters, zero-filled.
void copy_name(const std::string& name, uint32_t* quadlets) {
    char bytes[kFlashImageNameBytes] = {};
    // string::copy adds no NUL, so a name of 16 characters fills the field without a terminator
    // and a longer one is cut.
    name.copy(bytes, kFlashImageNameBytes);
    std::memcpy(quadlets, bytes, kFlashImageNameBytes);
}

// A descriptor text: at most `bytes` characters, copied as a NUL-terminated text would be.
void copy_text(char* to, const uint32_t* from, size_t bytes) {
    std::memset(to, 0, bytes);
    const char* text = reinterpret_cast<const char*>(from);
    // Bytes behind the source's NUL are left out. A text that fills the field gets no terminator,
    // so readers must bound their length.
    std::memcpy(to, text, strnlen(text, bytes));
}

} // namespace

// Parameters go in before the opcode, because writing the opcode with its execute bit starts the
// operation. The loop then polls until the device clears that bit. On return the results are still
// in the device's registers, and the caller has to read them before starting another operation,
// whose parameters go to the same data area.
void device::firmware_package(FL_OP_ENUM op, uint32_t timeout, const void* params,
                              uint32_t nparams, uint32_t progress_end, uint32_t progress_begin) {
    if (params != nullptr)
        ohci_write(kFlashDataOffset, static_cast<const uint32_t*>(params), nparams);
    const uint32_t opcode = op | FL_OP_EXECUTE;
    ohci_write(kFlashOpcodeOffset, &opcode, 1);
    // A reset is not polled, so its timeout goes unused and the caller learns nothing of the
    // outcome.
    if (op == FL_OP_RESET)
        return;
    uint32_t start = time_ms();
    uint32_t progress_timeout = 0;
    uint32_t last_progress = 0;
    // opcode, error, progress; the local copy starts with bit 31 set.
    uint32_t cmd[3] = {opcode, 0, 0};
    // Equal non-zero bounds still report, at a constant value; callers that pass p, p use this to
    // hold the display at their own percentage.
    const bool report = progress_end + progress_begin != 0;
    for (;;) {
        const uint32_t now = time_ms();
        try {
            ohci_read(kFlashOpcodeOffset, cmd, 3);
        } catch (const xptn_device_timeout&) {
            // A timed-out poll does not end the operation. It waits a fifth of the timeout, for
            // example 1000 ms of 5000, and goes on with what cmd holds; until a read succeeds,
            // that is the initial opcode with its execute bit, which counts as running. Other
            // exceptions leave the function.
            sleep_ms(int(timeout / 5));
        }
        // A finish seen late is still a finish: the status decides, not the clock.
        if ((cmd[0] & FL_OP_EXECUTE) == 0) {
            if (cmd[1] != 0)
                PELM_THROW(xptn_device_firmware, "cmd.error");
            return;
        }
        const uint32_t elapsed = now - start;
        const uint32_t word = cmd[2];
        // Without a valid progress word, progress is estimated from the time used: 5000 ms of
        // 20000 between 0 and 100 reports 25. The timeout check comes first, so the estimate
        // cannot pass progress_end.
        if ((word & kFlashProgressValid) == 0) {
            if (elapsed > timeout)
                PELM_THROW(xptn_device_firmware_timeout, "time>timeout");
            if (report && timeout != 0)
                progress(progress_begin + elapsed * (progress_end - progress_begin) / timeout, op);
        } else if (word != last_progress) {
            // Every new progress word restarts the clock and brings its own limit in seconds: a
            // field of 3 allows 3000 ms until the next change. An operation that keeps advancing
            // may therefore run far longer than `timeout`. last_progress starts at 0, which no
            // word with the valid bit equals, so the first one always lands here.
            start = now;
            progress_timeout =
                (word >> kFlashProgressTimeoutShift & kFlashProgressTimeoutMask) * 1000;
            last_progress = word;
            if (report) {
                const uint32_t current = word & kFlashProgressCountMask;
                // The device's count is scaled into the caller's range: 3 of 12 between 0 and 100
                // reports 25.
                const uint32_t total = word >> kFlashProgressTotalShift & kFlashProgressCountMask;
                // A device that reports no total has done nothing measurable yet.
                progress(total == 0 ? progress_begin
                                    : progress_begin + uint32_t(float(current) / float(total) *
                                                                float(progress_end -
                                                                      progress_begin)),
                         op);
            }
        } else if (elapsed > progress_timeout) {
            PELM_THROW(xptn_device_firmware_timeout, "time>progress_timeout");
        }
        sleep_ms(kPollMs);
    }
}

// Fills m_app_info, then m_loader_caps, which is read whichever way the identity was obtained. A
// failure inside the fallback is not caught here and reaches the caller.
void device::read_app_info() {
    try {
        firmware_package(FL_OP_APP_INFO, 5000, nullptr, 0, 0, 0);
        ohci_read(kFlashDataOffset, reinterpret_cast<uint32_t*>(&m_app_info), kAppInfoQuadlets);
    } catch (const xptn_device_firmware&) {
        // An old loader: the identity comes from its version record and image 0's descriptor.
        uint32_t version[kFlashVersionQuadlets];
        firmware_package(FL_OP_VERSION_INFO, 5000, nullptr, 0, 0, 0);
        // The version record must be fetched before the next operation starts, because the image
        // index is written to the same data offset and would overwrite it.
        ohci_read(kFlashDataOffset, version, kFlashVersionQuadlets);
        uint32_t descriptor[kFlashDescriptorQuadlets];
        const uint32_t first = 0;
        firmware_package(FL_OP_IMAGE_INFO, 5000, &first, 1, 0, 0);
        ohci_read(kFlashDataOffset, descriptor, kFlashDescriptorQuadlets);
        // Cleared only once both records have been read, so a field not set below is zero.
        std::memset(&m_app_info, 0, sizeof m_app_info);
        copy_text(m_app_info.text2, &descriptor[kDescriptorText2], sizeof m_app_info.text2);
        copy_text(m_app_info.text1, &descriptor[kDescriptorText1], sizeof m_app_info.text1);
        m_app_info.sdk_version = descriptor[kDescriptorSdkMajor] << kRecordMajorShift |
                                 descriptor[kDescriptorSdkMinor] << kRecordMinorShift;
        m_app_info.app_version = version[kVersionAppMajor] << kRecordMajorShift |
                                 version[kVersionAppMinor] << kRecordMinorShift;
        // The vendor text ends at its NUL, and never past the record.
        const char* text = reinterpret_cast<const char*>(&version[kVersionVendorText]);
        const size_t room = sizeof version - kVersionVendorText * 4;
        // The text carries bare digits and gets its "0x" here: "12" is converted as "0x12". A
        // result of zero selects the default vendor.
        const uint32_t vendor = uint32_t(pelm::from_string("0x" + std::string(text, strnlen(text, room))));
        m_app_info.vendor_id = vendor != 0 ? vendor : kDefaultVendorId;
        m_app_info.product_id = version[kVersionProductId];
        m_app_info.word = descriptor[kDescriptorWord];
    }
    ohci_read(kFlashCapsOffset, &m_loader_caps, 1);
}

// A failed operation and an index the loader rejects look the same to the caller. image_read
// depends on this to end its search, so it cannot tell a missing image from a failed query. The
// descriptor may be used only after true.
bool device::image_info(uint32_t index, uint32_t* descriptor) {
    try {
        firmware_package(FL_OP_IMAGE_INFO, 5000, &index, 1, 0, 0);
        ohci_read(kFlashDataOffset, descriptor, kFlashDescriptorQuadlets);
        return true;
    } catch (const pelm::exception::base&) {
        return false;
    }
}

uint32_t device::image_read(const std::string name, std::string& data) {
    trace_std(0x10100, 0x7D248B, uintptr_t(this), uintptr_t(&name), 0, 0);
    uint32_t descriptor[kFlashDescriptorQuadlets];
    for (uint32_t index = 0; image_info(index, descriptor); ++index) {
        const char* image_name = reinterpret_cast<const char*>(&descriptor[kDescriptorName]);
        // Both sides are cut to the field's 16 characters, so a longer name still finds the image
        // that was created from it. The first match wins.
        if (std::string(image_name, strnlen(image_name, kFlashImageNameBytes)) !=
            name.substr(0, kFlashImageNameBytes))
            continue;
        const uint32_t flash_address = descriptor[kDescriptorFlashAddress];
        const uint32_t length = descriptor[kDescriptorLength];
        // The position is 64 bits wide because address plus length can reach 2^32: 0xFFFFF000 with
        // length 0x1000 would end at 0 in 32 bits, and the loop would read nothing.
        for (uint64_t pos = flash_address; pos < uint64_t(flash_address) + length;) {
            const uint32_t n = uint32_t(std::min<uint64_t>(flash_address + uint64_t(length) - pos,
                                                           kFlashMemoryReadBytes));
            const uint32_t p = percent_of(pos - flash_address, length);
            const uint32_t params[2] = {uint32_t(pos), n};
            firmware_package(FL_OP_MEMORY_READ, 400, params, 2, p, p);
            uint32_t bytes[kFlashMemoryReadQuadlets];
            ohci_read(kFlashReadDataOffset, bytes, kFlashMemoryReadQuadlets);
            // The whole buffer is read each time, but only the n requested bytes belong to the
            // image. Bytes already appended stay in data when a later block throws.
            data.append(reinterpret_cast<const char*>(bytes), n);
            pos += n;
        }
        return length;
    }
    return 0;
}

void device::image_delete(const std::string name) {
    trace_std(0x10100, 0x7D24C0, uintptr_t(this), 0, 0, 0);
    uint32_t params[kFlashImageNameQuadlets];
    copy_name(name, params);
    firmware_package(FL_OP_IMAGE_DELETE, 20000, params, kFlashImageNameQuadlets, 100, 0);
    // Polling can end before the estimate reaches 100, so the final value is sent here; a failed
    // operation has thrown before this point.
    progress(100, FL_OP_IMAGE_DELETE);
}

void device::image_create(const std::string name, uint32_t length, uint32_t memory_address,
                          uint32_t entry_point) {
    trace_std(0x10100, 0x7D24DA, uintptr_t(this), length, memory_address, entry_point);
    uint32_t params[kFlashCreateQuadlets] = {length, memory_address, entry_point};
    // The name follows the three numbers, from quadlet 3 on.
    copy_name(name, &params[3]);
    firmware_package(FL_OP_IMAGE_CREATE, 20000, params, kFlashCreateQuadlets, 100, 0);
    progress(100, FL_OP_IMAGE_CREATE);
}

void device::check_loader_idle() {
    uint32_t block[kFlashBlockQuadlets];
    ohci_read(kFlashBlockOffset, block, kFlashBlockQuadlets);
    // The offsets are in bytes and the block is an array of quadlets, hence the division by 4. The
    // uploads call this first, so that they do not write over the parameters of an operation still
    // marked as running.
    if (block[(kFlashOpcodeOffset - kFlashBlockOffset) / 4] & FL_OP_EXECUTE)
        PELM_THROW(xptn_device_firmware, "fl.opcode & FL_OP_EXECUTE");
}

// Shared by both uploads: `more` says whether another chunk follows, and next_chunk writes at most
// 1024 bytes straight into the parameter buffer and returns their number. The checksum is built
// while sending, then compared with the one the device returns after the verify operation. Any
// failed operation throws and ends the upload at that chunk.
uint32_t device::upload_chunks(uint32_t size, bool checksum32,
                               const std::function<uint32_t(uint32_t, uint8_t*)>& next_chunk,
                               const std::function<bool()>& more) {
    uint32_t sum32 = 0;
    uint8_t sum8 = 0;
    for (uint32_t offset = 0; more();) {
        const uint32_t p = percent_of(offset, size);
        // The initializer zeroes the rest of the buffer, so the padding after a short last chunk
        // is zero.
        uint32_t params[kUploadParamQuadlets] = {offset};
        auto* bytes = reinterpret_cast<uint8_t*>(&params[2]);
        const uint32_t n = next_chunk(offset, bytes);
        params[1] = n;
        if (checksum32) {
            for (uint32_t i = 0; i + 4 <= n; i += 4) {
                uint32_t word;
                std::memcpy(&word, bytes + i, sizeof word);
                sum32 += word;
            }
        } else {
            // The byte sum wraps at 256: 200 + 100 leaves 44. Only the low byte of the device's
            // answer is compared with it.
            for (uint32_t i = 0; i < n; ++i)
                sum8 = uint8_t(sum8 + bytes[i]);
        }
        // Counts the 8 bytes of offset and length plus the data, rounded up to quadlets: n = 5
        // gives 4, n = 1024 gives 258.
        firmware_package(FL_OP_UPLOAD, 1000, params, (n + 11) / 4, p, p);
        offset += n;
    }
    firmware_package(FL_OP_UPLOAD_VERIFY, 4000, &size, 1, 100, 0);
    uint32_t answer = 0;
    ohci_read(kFlashDataOffset, &answer, 1);
    if (checksum32) {
        if (sum32 != answer)
            PELM_THROW(xptn_device_firmware, "checksum32 != fl.data.parameters.upload.buffer[0]");
    } else if (sum8 != (answer & 0xff)) {
        PELM_THROW(xptn_device_firmware, "checksum != (fl.data.parameters.upload.buffer[0] & 0xff)");
    }
    progress(100, FL_OP_UPLOAD_VERIFY);
    return size;
}

uint32_t device::firmware_upload(const std::string file, const std::string, bool checksum32) {
    trace_std(0x10100, 0x7D23CA, uintptr_t(this), checksum32 ? 1 : 0, 0, 0);
    check_loader_idle();
    std::ifstream fws(file, std::ios::binary | std::ios::ate);
    if (!fws)
        PELM_THROW(xptn_resource_file, "!fws");
    // The stream was opened at its end, so its position is the file's size; it has to go back to 0
    // before the first read.
    const uint32_t size = uint32_t(fws.tellg());
    fws.seekg(0);
    trace_std(0x10100, 0x7D23D7, size, 0, 0, 0);
    // A fresh stream is good() before its first read, so an empty file would otherwise send one
    // empty chunk. The null next_chunk is not called because `more` is false at once; the verify
    // operation still runs.
    if (size == 0)
        return upload_chunks(size, checksum32, nullptr, [] { return false; });
    // As the stream reads: a file whose length is a multiple of 1024 ends with an empty chunk.
    return upload_chunks(
        size, checksum32,
        [&fws](uint32_t, uint8_t* bytes) {
            // The read that meets the end of the file makes good() false and so ends the loop,
            // while gcount still gives its bytes: 2500 bytes go out as 1024, 1024 and 452.
            fws.read(reinterpret_cast<char*>(bytes), kFlashUploadChunkBytes);
            return uint32_t(fws.gcount());
        },
        [&fws] { return fws.good(); });
}

uint32_t device::firmware_upload(const unsigned char* data, uint32_t length, const std::string,
                                 bool checksum32) {
    check_loader_idle();
    // Shared by the two lambdas through references, which stay valid because upload_chunks
    // finishes before this function returns. Unlike the file upload, 2048 bytes make exactly two
    // chunks, and length 0 makes none.
    uint32_t sent = 0;
    return upload_chunks(
        length, checksum32,
        [data, length, &sent](uint32_t offset, uint8_t* bytes) {
            const uint32_t n = std::min(length - offset, kFlashUploadChunkBytes);
            std::memcpy(bytes, data + offset, n);
            sent = offset + n;
            return n;
        },
        [length, &sent] { return sent < length; });
}

uint32_t device::firmware_download(const std::string file) {
    trace_std(0x10100, 0x7D2458, uintptr_t(this), 0, 0, 0);
    firmware_package(FL_OP_FLASH_INFO, 400, nullptr, 0, 0, 0);
    uint32_t info[kFlashInfoQuadlets];
    ohci_read(kFlashDataOffset, info, kFlashInfoQuadlets);
    const uint32_t start = info[0];
    const uint32_t end = info[1];
    const uint64_t total = uint64_t(info[2]) * info[3];
    // Opened only after the flash information has arrived, so a failure up to there leaves an
    // existing file untouched; from here on its old content is gone.
    std::ofstream fws(file, std::ios::binary | std::ios::trunc);
    if (!fws)
        PELM_THROW(xptn_resource_file, "!fws");
    for (uint32_t pos = start; pos < end;) {
        const uint32_t n = std::min(end - pos, kFlashMemoryReadBytes);
        // Bytes done are the flash size less what remains up to `end`: with total 1000, end 5000
        // and pos 4500 that is 500, or 50 percent. The condition keeps the unsigned subtraction
        // from wrapping when more than `total` remains.
        const uint64_t done = total + pos >= end ? total + pos - end : 0;
        const uint32_t p = percent_of(done, total);
        const uint32_t params[2] = {pos, n};
        firmware_package(FL_OP_MEMORY_READ, 400, params, 2, p, p);
        uint32_t bytes[kFlashMemoryReadQuadlets];
        ohci_read(kFlashReadDataOffset, bytes, kFlashMemoryReadQuadlets);
        fws.write(reinterpret_cast<const char*>(bytes), n);
        // A file that cannot take the bytes is a failed download, not a short one.
        if (!fws)
            PELM_THROW(xptn_resource_file, "!fws");
        pos += n;
    }
    progress(100, FL_OP_MEMORY_READ);
    return uint32_t(total);
}

FL_GET_APP_INFO_RETURN device::firmware_info(const std::string file) {
    return read_firmware_info(file);
}

void device::reset() {
    trace_std(0x10100, 0x7D24F3, uintptr_t(this), 0, 0, 0);
    firmware_package(FL_OP_RESET, 5000, nullptr, 0, 0, 0);
}

void device::test_mode(uint32_t mode) {
    try {
        const uint32_t params[kFlashTestQuadlets] = {kFlashTestCommand, mode, 0};
        // Waits for the device like any other operation, but with both progress bounds 0 the
        // progress hook stays silent.
        firmware_package(FL_OP_TEST, 8192, params, kFlashTestQuadlets, 0, 0);
    } catch (const pelm::exception::base&) {
    }
}

} // namespace pelm::vorl
