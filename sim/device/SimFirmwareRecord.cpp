/*
 * Finds and decodes the firmware application record in a run of bytes, writes the binary form of
 * one, and computes CRC-32. The search looks for both markers, and the earlier one picks the
 * decoder: hexadecimal text fields or little-endian words. The decoders do no length checks of
 * their own, because the search hands them a slice it has already measured. The CRC lookup table
 * is the one piece of lasting state, built on first use.
 */
#include "sim/device/SimFirmwareRecord.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace olbin::sim {

namespace {

using namespace pelm::vorl;

uint32_t load_le32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// A hexadecimal field of the text record: up to its NUL or the next field's start.
uint32_t hex_field(std::span<const uint8_t> record, size_t begin, size_t end) {
    // The first byte that is not a hex digit ends the number and the digits before it count: "1fg"
    // gives 0x1F, an empty field 0. Past eight digits the oldest are shifted out.
    uint32_t value = 0;
    for (size_t i = begin; i < end && record[i] != 0; ++i) {
        const char c = char(record[i]);
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = uint32_t(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = uint32_t(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = uint32_t(c - 'A' + 10);
        } else {
            break;
        }
        value = value << 4 | digit;
    }
    return value;
}

// Each field ends where the next begins, so the offsets must stay in ascending order. text1 and
// text2 stay zeroed, as this form fills neither.
FL_GET_APP_INFO_RETURN text_record(std::span<const uint8_t> record) {
    FL_GET_APP_INFO_RETURN out{};
    const uint32_t sdk_major = hex_field(record, kTextSdkMajor, kTextSdkMinor);
    const uint32_t sdk_minor = hex_field(record, kTextSdkMinor, kTextVendorId);
    out.vendor_id = hex_field(record, kTextVendorId, kTextProductId);
    out.product_id = hex_field(record, kTextProductId, kTextAppMajor);
    const uint32_t app_major = hex_field(record, kTextAppMajor, kTextAppMinor);
    const uint32_t app_minor = hex_field(record, kTextAppMinor, kTextRecordBytes);
    out.sdk_version = sdk_major << kRecordMajorShift | sdk_minor << kRecordMinorShift;
    out.app_version = app_major << kRecordMajorShift | app_minor << kRecordMinorShift;
    return out;
}

// binary_firmware_record writes the same order of words and texts, so the two must change
// together.
FL_GET_APP_INFO_RETURN binary_record(std::span<const uint8_t> record) {
    FL_GET_APP_INFO_RETURN out{};
    out.sdk_version = load_le32(&record[0]);
    out.app_version = load_le32(&record[4]);
    out.vendor_id = load_le32(&record[8]);
    out.product_id = load_le32(&record[12]);
    std::memcpy(out.text1, &record[16], sizeof(out.text1));
    std::memcpy(out.text2, &record[80], sizeof(out.text2));
    return out;
}

size_t find_text(std::span<const uint8_t> bytes, std::string_view text) {
    const auto it = std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                                [](uint8_t a, char b) { return a == uint8_t(b); });
    return it == bytes.end() ? std::string_view::npos : size_t(it - bytes.begin());
}

} // namespace

std::optional<FL_GET_APP_INFO_RETURN> find_firmware_record(std::span<const uint8_t> bytes) {
    const size_t binary = find_text(bytes, kFW_APP_INFO_MARKER);
    const size_t text = find_text(bytes, kFW_APP_INFO_TEXT_MARKER);
    // The earlier marker decides alone: if its record is cut short the result is nullopt, even
    // when a whole record follows the other marker.
    if (binary != std::string_view::npos && (text == std::string_view::npos || binary < text)) {
        if (bytes.size() - binary < kBinaryRecordSkip + kBinaryRecordBytes) {
            return std::nullopt;
        }
        return binary_record(bytes.subspan(binary + kBinaryRecordSkip, kBinaryRecordBytes));
    }
    if (text != std::string_view::npos) {
        if (bytes.size() - text < kTextRecordBytes) {
            return std::nullopt;
        }
        return text_record(bytes.subspan(text, kTextRecordBytes));
    }
    return std::nullopt;
}

std::vector<uint8_t> binary_firmware_record(const FL_GET_APP_INFO_RETURN& record) {
    std::vector<uint8_t> out(kFW_APP_INFO_MARKER, kFW_APP_INFO_MARKER + kFirmwareMarkerChars);
    out.push_back(0);
    for (uint32_t word : {record.sdk_version, record.app_version, record.vendor_id,
                          record.product_id}) {
        // Shifting gives the lowest byte first whatever the machine's own byte order: 0x03100000
        // becomes 00 00 10 03.
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(uint8_t(word >> shift));
        }
    }
    out.insert(out.end(), record.text1, record.text1 + sizeof(record.text1));
    out.insert(out.end(), record.text2, record.text2 + sizeof(record.text2));
    return out;
}

uint32_t crc32_of(std::span<const uint8_t> bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> out{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                // One step per bit of the index, lowest first. For 0x80, seven plain shifts leave
                // 1 and the eighth gives table[0x80] = 0xEDB88320.
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            out[i] = c;
        }
        return out;
    }();
    // Starting from all ones makes leading zero bytes change the result. Empty input gives 0, as
    // the final XOR undoes the start value.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

} // namespace olbin::sim
