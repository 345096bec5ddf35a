/*
 * Writes bus packets as a pcapng stream: the constructor emits a section header and one interface
 * block, then isoch_packet() appends an enhanced packet block per packet. BlockBuilder assembles
 * the two opening blocks, whose options vary in length, while packet blocks are laid out at fixed
 * offsets in a reused buffer. A write or flush error closes the file, and later packets are
 * ignored.
 */
#include "sim/bus/SimIsochCapture.h"

#include "sim/bus/SimCaptureError.h"
#include "sim/device/SimQuadletCodec.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace olbin::sim {

namespace {

// pcapng block types and options (draft-ietf-opsawg-pcapng).
constexpr uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kInterfaceDescriptionBlock = 0x00000001;
constexpr uint32_t kEnhancedPacketBlock = 0x00000006;
constexpr uint16_t kOptEndOfOptions = 0;
constexpr uint16_t kOptShbUserApplication = 4;
constexpr uint16_t kOptIfName = 2;
constexpr uint16_t kOptIfTsResolution = 9;
// 10^-6 s: microseconds.
constexpr uint8_t kTsResolutionMicroseconds = 6;
// Packet data is the prefix and at most the bus's largest payload.
constexpr uint32_t kSnapLength = SimIsochCapture::kPrefixBytes + firewire::kMaxIsochPayloadBytes;

// The block fields go little-endian whatever the machine: the section header's magic tells
// readers so.
void put16(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
    put16(at, uint16_t(value));
    put16(at + 2, uint16_t(value >> 16));
}

// Rounds up to a multiple of four by adding 3 and clearing the low two bits: 13 becomes 16, and 16
// stays 16.
size_t padded(size_t length) {
    return (length + 3) & ~size_t{3};
}

// Assembles a block whose size is known only at the end. The constructor leaves a zero where the
// length belongs and finish() fills it in, so finish() is called once, after the last field or
// option.
class BlockBuilder {
public:
    explicit BlockBuilder(uint32_t type) {
        add32(type);
        add32(0);
    }
    void add16(uint16_t value) {
        bytes_.resize(bytes_.size() + 2);
        put16(&bytes_[bytes_.size() - 2], value);
    }
    void add32(uint32_t value) {
        bytes_.resize(bytes_.size() + 4);
        put32(&bytes_[bytes_.size() - 4], value);
    }
    // The stored length is that of the value alone, without padding. Rounding the whole block
    // works because the fields before an option already end on a four-byte boundary: a 13-byte
    // value takes 4 + 16 bytes.
    void add_option(uint16_t code, std::string_view value) {
        add16(code);
        add16(uint16_t(value.size()));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        bytes_.resize(padded(bytes_.size()), 0);
    }
    // Ends the options and the block; the total length goes at both ends.
    std::vector<uint8_t> finish() {
        add16(kOptEndOfOptions);
        add16(0);
        add32(0);
        // Both lengths wait until here because they count the whole block, themselves included.
        // The section header built below is 44 bytes with its option and 52 with this tail.
        put32(&bytes_[4], uint32_t(bytes_.size()));
        put32(&bytes_[bytes_.size() - 4], uint32_t(bytes_.size()));
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace

SimIsochCapture::SimIsochCapture(const std::string& path) : path_(path) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) {
        throw SimCaptureError("cannot create the capture file " + path + ": " +
                              std::strerror(errno));
    }
    BlockBuilder section(kSectionHeaderBlock);
    section.add32(kByteOrderMagic);
    section.add16(1); // version 1.0
    section.add16(0);
    section.add32(0xFFFFFFFF); // section length not given
    section.add32(0xFFFFFFFF);
    section.add_option(kOptShbUserApplication, "olbin-simhost");
    BlockBuilder interface(kInterfaceDescriptionBlock);
    interface.add16(kLinkTypeUser0);
    interface.add16(0);
    interface.add32(kSnapLength);
    interface.add_option(kOptIfName, "firewire-isoch");
    interface.add_option(
        kOptIfTsResolution,
        std::string_view(reinterpret_cast<const char*>(&kTsResolutionMicroseconds), 1));
    for (const std::vector<uint8_t>& block : {section.finish(), interface.finish()}) {
        write(block.data(), block.size());
    }
    // write() only records an error, so a failure in the opening blocks becomes an exception here.
    if (!error_.empty()) {
        throw SimCaptureError(error_);
    }
}

SimIsochCapture::~SimIsochCapture() {
    flush();
}

// Dropping the file makes write(), flush() and isoch_packet() do nothing from then on, which also
// keeps the first message from being overwritten.
void SimIsochCapture::fail(const std::string& why) {
    error_ = "capture file " + path_ + ": " + why;
    file_.reset();
}

void SimIsochCapture::write(const uint8_t* bytes, size_t length) {
    if (!file_) {
        return;
    }
    if (std::fwrite(bytes, 1, length, file_.get()) != length) {
        fail(std::string("write failed: ") + std::strerror(errno));
    }
}

void SimIsochCapture::flush() {
    if (file_ && std::fflush(file_.get()) != 0) {
        fail(std::string("flush failed: ") + std::strerror(errno));
    }
}

void SimIsochCapture::isoch_packet(const firewire::IsochCycle& cycle,
                                   const firewire::IsochPacketView& packet) {
    if (!file_) {
        return;
    }
    // Clipping keeps the packet data within the snap length declared in the interface block.
    const size_t payload = std::min<size_t>(packet.payload.size(), firewire::kMaxIsochPayloadBytes);
    const size_t data = kPrefixBytes + payload;
    // Seven 32-bit fields come before the data and the repeated length after it. With the 8-byte
    // prefix, a 10-byte payload gives 18 bytes of data, 20 padded, and a total of 52.
    const size_t total = 28 + padded(data) + 4;
    const uint64_t micros = cycle.uptime_ns / 1000;
    uint8_t* b = block_.data();
    put32(b, kEnhancedPacketBlock);
    put32(b + 4, uint32_t(total));
    put32(b + 8, 0); // interface 0
    // The 64-bit microsecond count is split with the high word first: 5,000,000,000 is stored as 1
    // and 705,032,704.
    put32(b + 12, uint32_t(micros >> 32));
    put32(b + 16, uint32_t(micros));
    put32(b + 20, uint32_t(data));
    put32(b + 24, uint32_t(data));
    // Unlike the block's own fields, these two prefix words are big-endian; the payload follows
    // them unchanged.
    store_be32(b + 28, cycle.cycle_time);
    store_be32(b + 32, packet.header);
    std::memcpy(b + 36, packet.payload.data(), payload);
    // The buffer is reused, so without this the padding could carry bytes of an earlier packet.
    std::memset(b + 28 + data, 0, padded(data) - data);
    put32(b + total - 4, uint32_t(total));
    write(b, total);
    // write() drops the file on a short write, so a packet that failed is not counted.
    if (file_) {
        ++packets_written_;
    }
}

} // namespace olbin::sim
