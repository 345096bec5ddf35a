// Node hardware for the FireWire tests: one window of byte-addressed memory that answers
// reads, writes and 64-bit compare-and-swaps, records every request and bus reset it sees, and
// can be told to answer everything with a fixed response.
#pragma once

#include "platform/firewire/FireWireNodeHardware.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace olbin::firewire::test {

inline constexpr uint64_t kFakeWindowBase = 0xFFFF'E000'0000ull;

// Each request is counted first, then given the fixed answer if one is set, then checked against
// the window, and only then touches memory. The counters therefore include refused requests, and a
// test can tell a request that failed at the node from one that never got there.
class FakeNode : public FireWireNodeHardware {
public:
    explicit FakeNode(uint64_t guid, size_t window_bytes = 4096,
                      std::vector<FireWireUnitDirectory> units = {{0x00A0B0, 0x000001, 0}})
        : memory_(window_bytes, 0) {
        // The ROM's ids are cut out of the GUID so that one number describes a node.
        // 0x0A0B0C0000400001 gives vendor 0x0A0B0C from the top 24 bits and model 1 from bits 22
        // to 31.
        rom_.guid = guid;
        rom_.vendor_id = static_cast<uint32_t>(guid >> 40);
        rom_.model_id = static_cast<uint32_t>((guid >> 22) & 0x3FF);
        rom_.vendor_name = "Fake Vendor";
        rom_.model_name = "Fake Node";
        rom_.units = std::move(units);
    }

    // ^ FireWireNodeHardware
    FireWireConfigRom config_rom() const override { return rom_; }

    FireWireReadResult read(uint64_t address, uint32_t length) override {
        ++reads;
        if (answer)
            return {*answer, {}};
        if (!inside(address, length))
            return {FireWireResponse::address_error, {}};
        const size_t at = address - kFakeWindowBase;
        return {FireWireResponse::complete,
                std::vector<uint8_t>(memory_.begin() + at, memory_.begin() + at + length)};
    }

    FireWireResponse write(uint64_t address, std::span<const uint8_t> data) override {
        ++writes;
        if (answer)
            return *answer;
        if (!inside(address, data.size()))
            return FireWireResponse::address_error;
        std::memcpy(memory_.data() + (address - kFakeWindowBase), data.data(), data.size());
        return FireWireResponse::complete;
    }

    FireWireLockResult compare_swap64(uint64_t address, uint64_t expected,
                                      uint64_t desired) override {
        ++locks;
        if (answer)
            return {*answer, 0};
        if (!inside(address, 8))
            return {FireWireResponse::address_error, 0};
        const uint64_t old = octlet(address);
        // Memory changes only on a match, but the old value is returned either way with a complete
        // response. The caller learns whether the swap happened by comparing that value with what
        // it expected.
        if (old == expected)
            set_octlet(address, desired);
        return {FireWireResponse::complete, old};
    }

    void bus_reset(uint32_t generation, uint16_t node_id) override {
        resets.emplace_back(generation, node_id);
    }

    // ^ Test access. Octlets and quadlets are big-endian in memory, as on the wire.
    uint64_t octlet(uint64_t address) const {
        // The lowest address holds the most significant byte. As with the other test access, the
        // address must lie in the window, because inside() is not consulted here.
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | memory_[address - kFakeWindowBase + i];
        return value;
    }
    void set_octlet(uint64_t address, uint64_t value) {
        // Fills from the last byte backwards, taking the low byte of what is left each time.
        for (int i = 7; i >= 0; --i, value >>= 8)
            memory_[address - kFakeWindowBase + i] = static_cast<uint8_t>(value);
    }
    void set_bytes(uint64_t address, const std::vector<uint8_t>& bytes) {
        std::memcpy(memory_.data() + (address - kFakeWindowBase), bytes.data(), bytes.size());
    }
    std::vector<uint8_t> bytes(uint64_t address, size_t length) const {
        const size_t at = address - kFakeWindowBase;
        return {memory_.begin() + at, memory_.begin() + at + length};
    }

    // Every request is answered with this, and changes nothing, while set.
    std::optional<FireWireResponse> answer;
    int reads = 0;
    int writes = 0;
    int locks = 0;
    // Generation and the node id given with it, in the order the resets came.
    std::vector<std::pair<uint32_t, uint16_t>> resets;

private:
    // The base is checked first so that the subtraction cannot wrap, and the length is compared
    // with the room left, since address + length could overflow. In a 4096-byte window, 8 bytes at
    // offset 4092 are refused because only 4 remain.
    bool inside(uint64_t address, size_t length) const {
        return address >= kFakeWindowBase && address - kFakeWindowBase <= memory_.size() &&
               length <= memory_.size() - (address - kFakeWindowBase);
    }

    FireWireConfigRom rom_;
    std::vector<uint8_t> memory_;
};

} // namespace olbin::firewire::test
