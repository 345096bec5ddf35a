/*
 * Appends header and fields to one growing buffer, with no padding between fields. The payload
 * length is unknown until the end, so packet() must be called after the last field.
 */
#include "platform/user/wire/MessageWriter.h"

#include <cstring>

namespace olbin::wire {

MessageWriter::MessageWriter(MessageType type, uint32_t request_id) {
    // The final 0 is a placeholder for the length, which packet() overwrites.
    Header header{kMagic, kProtocolVersion, static_cast<uint16_t>(type), request_id, 0};
    buffer_.reserve(256);
    append(&header, sizeof header);
}

void MessageWriter::append(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
}

MessageWriter& MessageWriter::u8(uint8_t value) {
    append(&value, sizeof value);
    return *this;
}

MessageWriter& MessageWriter::u16(uint16_t value) {
    append(&value, sizeof value);
    return *this;
}

MessageWriter& MessageWriter::u32(uint32_t value) {
    append(&value, sizeof value);
    return *this;
}

MessageWriter& MessageWriter::i32(int32_t value) {
    append(&value, sizeof value);
    return *this;
}

MessageWriter& MessageWriter::u64(uint64_t value) {
    append(&value, sizeof value);
    return *this;
}

MessageWriter& MessageWriter::string(std::string_view text) {
    u32(static_cast<uint32_t>(text.size()));
    append(text.data(), text.size());
    return *this;
}

MessageWriter& MessageWriter::bytes(std::span<const uint8_t> data) {
    u32(static_cast<uint32_t>(data.size()));
    append(data.data(), data.size());
    return *this;
}

MessageWriter& MessageWriter::u64_list(std::span<const uint64_t> values) {
    // The prefix counts values, not bytes: two values give a prefix of 2 and take 4 + 16 = 20
    // bytes.
    u32(static_cast<uint32_t>(values.size()));
    for (uint64_t value : values)
        u64(value);
    return *this;
}

// Recomputes the length on each call, so calling it again after more fields is correct. The
// reference is to the live buffer and must not outlast the writer.
const std::vector<uint8_t>& MessageWriter::packet() {
    const auto length = static_cast<uint32_t>(payload_size());
    std::memcpy(buffer_.data() + offsetof(Header, length), &length, sizeof length);
    return buffer_;
}

} // namespace olbin::wire
