// Builds one message: header and payload in one buffer, ready for PacketSocket::send.
// Integers are appended in host byte order; strings and blobs as a 32-bit length and the
// bytes. The writer does not enforce the field bounds of WireFormat.h: the code that fills a
// message keeps to them, and the receiver checks them.
#pragma once

#include "platform/user/wire/WireFormat.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace olbin::wire {

class MessageWriter {
public:
    MessageWriter(MessageType type, uint32_t request_id);

    MessageWriter& u8(uint8_t value);
    MessageWriter& u16(uint16_t value);
    MessageWriter& u32(uint32_t value);
    MessageWriter& i32(int32_t value);
    MessageWriter& u64(uint64_t value);
    MessageWriter& string(std::string_view text);
    MessageWriter& bytes(std::span<const uint8_t> data);
    MessageWriter& u64_list(std::span<const uint64_t> values);

    // The finished packet (the header's length is filled in).
    const std::vector<uint8_t>& packet();
    size_t payload_size() const { return buffer_.size() - kHeaderBytes; }

private:
    void append(const void* data, size_t size);

    std::vector<uint8_t> buffer_;
};

} // namespace olbin::wire
