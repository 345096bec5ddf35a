// Decodes one received packet: checks the header, then reads the payload field by field with
// a bound on every length. A read past the end or over a bound marks the reader failed and
// yields zero values from then on, so a decoder reads all its fields and checks once with
// complete(), which also demands that no bytes are left over.
#pragma once

#include "platform/user/wire/WireFormat.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace olbin::wire {

class MessageReader {
public:
    // Checks magic, version, the length against the bytes given and the payload bound. A
    // packet that fails leaves the reader failed (valid() false).
    explicit MessageReader(std::span<const uint8_t> packet);

    bool valid() const { return valid_; }
    MessageType type() const { return static_cast<MessageType>(header_.type); }
    uint32_t request_id() const { return header_.request_id; }

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    int32_t i32();
    uint64_t u64();
    bool boolean(); // a u8 that must be 0 or 1
    std::string string(size_t max_bytes = kMaxStringBytes);
    std::vector<uint8_t> bytes(size_t max_bytes);
    std::vector<uint64_t> u64_list(uint32_t max_count);

    // True when every read succeeded and the payload was used up exactly.
    bool complete() const { return valid_ && offset_ == payload_.size(); }
    bool failed() const { return !valid_; }
    // Marks the payload malformed (a decoder found a value outside its bounds).
    void fail() { valid_ = false; }

private:
    bool take(void* out, size_t size);

    Header header_{};
    std::span<const uint8_t> payload_;
    size_t offset_ = 0;
    bool valid_ = false;
};

} // namespace olbin::wire
