// What the socket server needs of the simulated computer for the FireWire user library:
// whether a device of a GUID is on the bus, and block reads and writes in its address space.
// olbin-simhost implements it over the FireWire family; exclusive access among clients is the
// server's own business (FireWireOpenTable), so the backend only moves bytes.
//
// Calls run on a simulated thread of the server (the client's session thread), so they may
// block on bus transfers as kernel code does. Several sessions may call at once only in the
// way simulated threads do: one at a time per machine.
#pragma once

#include "platform/kernel/IOReturn.h"

#include <cstdint>
#include <span>

namespace olbin::sim {

// An address on the bus as the client gave it: node 0 is the device itself.
struct FireWireUserAddress {
    uint16_t node = 0;
    uint16_t high = 0;
    uint32_t low = 0;
};

// The conditions of a transfer: with `fail_on_reset` it must fail when `generation` is not
// the bus's current generation.
struct FireWireUserTransfer {
    FireWireUserAddress address;
    uint32_t generation = 0;
    bool fail_on_reset = false;
};

class FireWireUserBackend {
public:
    virtual ~FireWireUserBackend() = default;

    virtual bool has_device(uint64_t guid) = 0;
    // Reads `bytes.size()` bytes (at most one block); `moved` is set to the bytes read.
    // kIOReturnNoDevice when the device is gone; the bus's error otherwise.
    virtual IOReturn read(uint64_t guid, const FireWireUserTransfer& transfer,
                          std::span<uint8_t> bytes, uint32_t& moved) = 0;
    virtual IOReturn write(uint64_t guid, const FireWireUserTransfer& transfer,
                           std::span<const uint8_t> bytes, uint32_t& moved) = 0;
};

} // namespace olbin::sim
