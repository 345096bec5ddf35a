// The FireWire user library of olbin-simhost's socket clients, over the simulated computer's
// FireWire family: a device is the published IOFireWireDevice with the client's GUID, and every
// block read or write is one command of the family on that device, with the family's time-out
// and generation checks. Node ids in the clients' addresses are replaced by the device's own,
// as the family's commands do.
//
// Threads: the server's simulated threads (a session's), which the commands block as kernel
// code is blocked.
#pragma once

#include "sim/server/FireWireUserBackend.h"

class IOFireWireDevice;

namespace olbin::sim {

class SimHostFireWire : public FireWireUserBackend {
public:
    // At most one block of this many bytes moves per transfer (the family refuses more).
    static constexpr uint32_t kMaxBlockBytes = 512;

    // ^FireWireUserBackend
    bool has_device(uint64_t guid) override;
    IOReturn read(uint64_t guid, const FireWireUserTransfer& transfer, std::span<uint8_t> bytes,
                  uint32_t& moved) override;
    IOReturn write(uint64_t guid, const FireWireUserTransfer& transfer,
                   std::span<const uint8_t> bytes, uint32_t& moved) override;

private:
    // The active device with `guid`, retained for the caller; null when none is published.
    static IOFireWireDevice* copy_device(uint64_t guid);
    // The device for a transfer of `size` bytes, retained for the caller in `device`:
    // kIOReturnBadArgument above kMaxBlockBytes, kIOReturnNoDevice when none is published.
    static IOReturn copy_device_for(uint64_t guid, size_t size, IOFireWireDevice*& device);
};

} // namespace olbin::sim
