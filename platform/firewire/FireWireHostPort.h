// What a simulated bus calls on its host: the link layer of the computer's FireWire
// controller. IOFireWireController implements it; bus tests implement it with fakes.
//
// Every call comes from the bus's FireWire context (an inline event): no blocking, no gate.
#pragma once

#include "platform/firewire/FireWireNodeHardware.h"

#include <cstdint>
#include <span>

namespace olbin::firewire {

class FireWireHostPort {
public:
    virtual ~FireWireHostPort() = default;

    // The bus was reset and renumbered: generation `generation` begins. The bus's node table
    // (FireWireBus::nodes) already shows the new topology.
    virtual void bus_reset(uint32_t generation) = 0;

    // A node's write into the host's address space, from node `source`, in `generation`.
    // `data` holds the bytes as they came off the bus. `tcode` tells a quadlet write from a
    // block write.
    virtual FireWireResponse receive_write(uint16_t source, uint64_t address,
                                           std::span<const uint8_t> data, uint32_t generation,
                                           uint32_t tcode) = 0;

    // A node's read of the host's address space.
    virtual FireWireReadResult receive_read(uint16_t source, uint64_t address, uint32_t length,
                                            uint32_t generation, uint32_t tcode) = 0;

    // A node's 64-bit compare-and-swap in the host's address space.
    virtual FireWireLockResult receive_compare_swap64(uint16_t source, uint64_t address,
                                                      uint64_t expected, uint64_t desired,
                                                      uint32_t generation) = 0;
};

} // namespace olbin::firewire
