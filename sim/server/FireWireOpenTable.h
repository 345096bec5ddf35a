// Exclusive opens of FireWire devices by the clients of one server: a device is open for at
// most one handle at a time, whichever session holds it. Any thread.
#pragma once

#include "platform/kernel/IOReturn.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace olbin::sim {

class FireWireOpenTable {
public:
    // A new handle (never 0) for `guid` owned by `session`, or kIOReturnExclusiveAccess while
    // any handle has it open.
    IOReturn open(uint64_t guid, uint64_t session, uint32_t& handle);
    // The device of a handle `session` owns; false for any other handle.
    bool device_of(uint32_t handle, uint64_t session, uint64_t& guid) const;
    // False when `session` owns no such handle.
    bool close(uint32_t handle, uint64_t session);
    void close_all(uint64_t session);

private:
    struct Open {
        uint64_t guid;
        uint64_t session;
    };
    mutable std::mutex mutex_;
    std::map<uint32_t, Open> opens_;
    uint32_t next_handle_ = 1;
};

} // namespace olbin::sim
