// What a simulated device answers to one asynchronous request: an IEEE 1394 response code plus
// the data of a read or the old value of a lock.
//
// Plain values, no state; used from whatever context drives the device (the bus's FireWire
// context in the simulated computer, the test's thread in unit tests).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace olbin::sim {

// The numeric values are the IEEE 1394 rcodes, so the bus glue can put them on the wire as they
// are. `none` is not an rcode: the device sends no response packet at all and the requester runs
// into its own time-out.
enum class SimResponse : uint8_t {
    complete = 0,
    conflict_error = 4,
    data_error = 5,
    type_error = 6,
    address_error = 7,
    none = 0xFF,
};

// Lower-case name as the description files spell it ("address_error", ...).
std::string_view to_string(SimResponse response);

// Answer to a block or quadlet read. `data` holds the bytes as they travel on the bus
// (big-endian quadlets); it is empty unless `response` is complete, and it may be shorter than
// asked for when a short-block fault is injected.
struct SimReadResult {
    SimResponse response = SimResponse::complete;
    std::vector<uint8_t> data;
};

// Answer to a 64-bit compare-and-swap. `old_value` is the register's value before the request,
// as a number (the glue writes it back as two big-endian quadlets); meaningful only when
// `response` is complete.
struct SimLockResult {
    SimResponse response = SimResponse::complete;
    uint64_t old_value = 0;
};

} // namespace olbin::sim
