/*
 * Extracts the version and product record from a firmware file. The file is loaded whole and
 * scanned word by word for one of two markers, and the first word that contains one decides
 * whether the record is decoded as binary or as text. Both decoders fill the same struct, and
 * failures leave as exceptions.
 */
#include "pal/firmware_file.h"

#include "pal/exceptions.h"
#include "pal/from_string.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace pelm::vorl {

namespace {

// White space as the standard stream extraction of the classic locale skips it.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

uint32_t load_le32(const char* bytes) {
    uint32_t value;
    // `memcpy` works at any alignment, which matters because a record can start at any byte of the
    // file. The value is taken in host byte order.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// A text record field: from its first byte to its NUL, never past the next field's start.
uint32_t text_field(std::string_view record, size_t begin, size_t end) {
    const std::string_view field = record.substr(begin, end - begin);
    // Without a NUL, `find` returns `npos` and the whole field is used. A field holding "1F" is
    // passed on as "0x1F".
    const std::string digits(field.substr(0, field.find('\0')));
    return uint32_t(pelm::from_string("0x" + digits));
}

FL_GET_APP_INFO_RETURN text_record(std::string_view record) {
    // The text form carries no `text1` or `text2`, so they stay zeroed.
    FL_GET_APP_INFO_RETURN info{};
    const uint32_t sdk_major = text_field(record, kTextSdkMajor, kTextSdkMinor);
    const uint32_t sdk_minor = text_field(record, kTextSdkMinor, kTextVendorId);
    info.vendor_id = text_field(record, kTextVendorId, kTextProductId);
    info.product_id = text_field(record, kTextProductId, kTextAppMajor);
    const uint32_t app_major = text_field(record, kTextAppMajor, kTextAppMinor);
    const uint32_t app_minor = text_field(record, kTextAppMinor, kTextRecordBytes);
    info.sdk_version = sdk_major << kRecordMajorShift | sdk_minor << kRecordMinorShift;
    info.app_version = app_major << kRecordMajorShift | app_minor << kRecordMinorShift;
    return info;
}

FL_GET_APP_INFO_RETURN binary_record(std::string_view record) {
    FL_GET_APP_INFO_RETURN info{};
    info.sdk_version = load_le32(&record[0]);
    info.app_version = load_le32(&record[4]);
    info.vendor_id = load_le32(&record[8]);
    info.product_id = load_le32(&record[12]);
    // The sizes come from the destination arrays, and no terminator is added.
    std::memcpy(info.text1, &record[16], sizeof info.text1);
    std::memcpy(info.text2, &record[80], sizeof info.text2);
    return info;
}

} // namespace

FL_GET_APP_INFO_RETURN read_firmware_info(const std::string& file) {
    std::ifstream fws(file, std::ios::binary);
    if (!fws)
        PELM_THROW(xptn_resource_file, "!fws");
    // Stream buffer iterators keep white space bytes, which formatted extraction would drop, so
    // offsets in `bytes` equal offsets in the file.
    const std::string bytes{std::istreambuf_iterator<char>(fws), std::istreambuf_iterator<char>()};
    const std::string_view all(bytes);
    size_t pos = 0;
    while (pos < all.size()) {
        while (pos < all.size() && is_space(all[pos]))
            ++pos;
        size_t end = pos;
        while (end < all.size() && !is_space(all[end]))
            ++end;
        const std::string_view word = all.substr(pos, end - pos);
        // The record is found from the marker's own first byte, wherever the word starts.
        if (const size_t i = word.find(kFW_APP_INFO_MARKER); i != std::string_view::npos) {
            const size_t first = pos + i + kBinaryRecordSkip;
            // Checked against the whole file and not the word, because binary record data may
            // contain white space bytes and run past the word's end.
            if (all.size() < first + kBinaryRecordBytes)
                PELM_THROW(xptn_resource_firmware, "size < first + kBinaryRecordBytes");
            return binary_record(all.substr(first, kBinaryRecordBytes));
        }
        if (const size_t i = word.find(kFW_APP_INFO_TEXT_MARKER); i != std::string_view::npos) {
            // Nothing is skipped here: the text field offsets count from the marker's first byte.
            const size_t first = pos + i;
            if (all.size() < first + kTextRecordBytes)
                PELM_THROW(xptn_resource_firmware, "size < first + kTextRecordBytes");
            return text_record(all.substr(first, kTextRecordBytes));
        }
        pos = end;
    }
    // Reached when no word holds a marker, which includes an empty file.
    PELM_THROW(xptn_resource_firmware, "true");
}

} // namespace pelm::vorl
