// What a node answers to one asynchronous request: an IEEE 1394 response code plus the data of
// a read or the old value of a lock. The bus, the nodes behind it and the simulated devices all
// speak these values.
//
// Plain values, no state, nothing but the standard library: the simulated devices use them
// without the kernel platform.
#pragma once

#include <cstdint>
#include <vector>

namespace olbin::firewire {

// IEEE 1394 response codes. `none` is not an rcode: the node sends no response and the requester
// runs into its own time-out.
enum class FireWireResponse : uint8_t {
    complete = 0,
    conflict_error = 4,
    data_error = 5,
    type_error = 6,
    address_error = 7,
    none = 0xFF,
};

// Answer to a read. `data` is meaningful only when complete; it may be shorter than asked for
// (a short block), never longer (the bus cuts it).
struct FireWireReadResult {
    FireWireResponse response = FireWireResponse::complete;
    std::vector<uint8_t> data;
};

// Answer to a 64-bit compare-and-swap: the value before the request, as a number (most
// significant quadlet first on the wire). Meaningful only when complete.
struct FireWireLockResult {
    FireWireResponse response = FireWireResponse::complete;
    uint64_t old_value = 0;
};

} // namespace olbin::firewire
