// The hardware behind one remote node of a simulated FireWire bus: what answers the host's
// asynchronous requests. A simulated device implements it (through a small adapter in sim/);
// tests implement it with fakes.
//
// Every call comes from the bus's FireWire context (an inline event of the machine's
// scheduler), one at a time and in bus order; implementations must not block. Addresses are
// 48-bit offsets in the node's own address space (no node id). Data travels as bytes in wire
// order: big-endian quadlets.
#pragma once

#include "platform/firewire/FireWireResponse.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace olbin::firewire {

// One unit directory of a node's configuration ROM; becomes one IOFireWireUnit.
struct FireWireUnitDirectory {
    uint32_t unit_spec_id = 0;    // 24-bit specifier id
    uint32_t unit_sw_version = 0; // 24-bit software version
    uint32_t model_id = 0;        // 24-bit model id of the unit
};

// What the bus reads from a node's configuration ROM when it enumerates the node.
struct FireWireConfigRom {
    uint64_t guid = 0;
    uint32_t vendor_id = 0; // 24 bits
    uint32_t model_id = 0;  // 24 bits
    std::string vendor_name;
    std::string model_name;
    std::vector<FireWireUnitDirectory> units;
};

class FireWireNodeHardware {
public:
    virtual ~FireWireNodeHardware() = default;

    // Read once when the node is plugged in; the bus keeps the copy.
    virtual FireWireConfigRom config_rom() const = 0;

    // A quadlet read (length 4) or block read.
    virtual FireWireReadResult read(uint64_t address, uint32_t length) = 0;

    // A quadlet write (4 bytes) or block write.
    virtual FireWireResponse write(uint64_t address, std::span<const uint8_t> data) = 0;

    // A lock request with extended code compare-and-swap on 64 bits: when the octlet at
    // `address` equals `expected` it becomes `desired`.
    virtual FireWireLockResult compare_swap64(uint64_t address, uint64_t expected,
                                              uint64_t desired) = 0;

    // The bus was reset: from now on the node has `node_id` (bus id and node number) in
    // bus generation `generation`. Requests of the old generation no longer arrive.
    virtual void bus_reset(uint32_t generation, uint16_t node_id) = 0;
};

} // namespace olbin::firewire
