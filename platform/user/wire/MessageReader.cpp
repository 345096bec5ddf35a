/*
 * Turns an untrusted byte packet into typed values through one cursor, offset_, over a payload
 * that is viewed, not copied, so the packet's bytes must outlive the reader. Every read passes
 * through the same remaining-bytes test, and the first failure sticks in valid_.
 */
#include "platform/user/wire/MessageReader.h"

#include <cstring>

namespace olbin::wire {

MessageReader::MessageReader(std::span<const uint8_t> packet) {
    // The size test comes first, so the header copy has enough bytes and the subtraction below
    // cannot wrap. Each early return leaves valid_ false.
    if (packet.size() < kHeaderBytes || packet.size() > kMaxPacketBytes)
        return;
    std::memcpy(&header_, packet.data(), sizeof header_);
    if (header_.magic != kMagic || header_.version != kProtocolVersion)
        return;
    if (header_.length != packet.size() - kHeaderBytes)
        return;
    payload_ = packet.subspan(kHeaderBytes);
    valid_ = true;
}

bool MessageReader::take(void* out, size_t size) {
    // Comparing with the bytes left avoids adding offset_ and size. With a 6-byte payload, a
    // second u32 finds 2 bytes, fails and yields 0; the zeroing keeps callers from returning an
    // uninitialised local.
    if (!valid_ || payload_.size() - offset_ < size) {
        valid_ = false;
        std::memset(out, 0, size);
        return false;
    }
    std::memcpy(out, payload_.data() + offset_, size);
    offset_ += size;
    return true;
}

uint8_t MessageReader::u8() {
    uint8_t value;
    take(&value, sizeof value);
    return value;
}

uint16_t MessageReader::u16() {
    uint16_t value;
    take(&value, sizeof value);
    return value;
}

uint32_t MessageReader::u32() {
    uint32_t value;
    take(&value, sizeof value);
    return value;
}

int32_t MessageReader::i32() {
    int32_t value;
    take(&value, sizeof value);
    return value;
}

uint64_t MessageReader::u64() {
    uint64_t value;
    take(&value, sizeof value);
    return value;
}

bool MessageReader::boolean() {
    const uint8_t value = u8();
    if (value > 1)
        valid_ = false;
    return valid_ && value == 1;
}

std::string MessageReader::string(size_t max_bytes) {
    const uint32_t size = u32();
    // The length is tested before anything is allocated, so a huge claimed length costs no memory.
    if (!valid_ || size > max_bytes || payload_.size() - offset_ < size) {
        valid_ = false;
        return {};
    }
    std::string text(reinterpret_cast<const char*>(payload_.data() + offset_), size);
    offset_ += size;
    return text;
}

std::vector<uint8_t> MessageReader::bytes(size_t max_bytes) {
    const uint32_t size = u32();
    if (!valid_ || size > max_bytes || payload_.size() - offset_ < size) {
        valid_ = false;
        return {};
    }
    std::vector<uint8_t> data(payload_.data() + offset_, payload_.data() + offset_ + size);
    offset_ += size;
    return data;
}

std::vector<uint64_t> MessageReader::u64_list(uint32_t max_count) {
    const uint32_t count = u32();
    // Counts whole values left: 20 bytes hold 2, so a count of 3 fails here, before the vector is
    // sized.
    if (!valid_ || count > max_count || (payload_.size() - offset_) / sizeof(uint64_t) < count) {
        valid_ = false;
        return {};
    }
    std::vector<uint64_t> values(count);
    for (auto& value : values)
        value = u64();
    return values;
}

} // namespace olbin::wire
