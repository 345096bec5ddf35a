// The faults of one device made concrete: each rule of a SimDeviceFaults record resolved to a
// byte range of the device's register map, with the number of hits it has left.
//
// SimDevice asks it about every inbound request before anything else happens. Not thread-safe:
// used from the device's context only.
#pragma once

#include "sim/device/SimDeviceFaults.h"
#include "sim/device/SimRegisterMap.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace olbin::sim {

class SimEapArea;

class SimFaultInjector {
public:
    SimFaultInjector() = default;
    // Throws SimDescriptionError for a target the map does not have (an unknown section or
    // field, an entry that does not exist, a field past the end of a small global section, an
    // EAP section of a device without the area: `eap` is null).
    SimFaultInjector(const SimDeviceFaults& faults, const SimRegisterMap& map,
                     const SimEapArea* eap = nullptr);

    // The rule that decides a request of `access` kind over `length` bytes at byte `offset` from
    // the start of the space, or nullopt when the request proceeds normally. A rule with a count
    // uses up one hit.
    std::optional<SimFaultRule> hit(SimAccess access, uint64_t offset, uint32_t length);

private:
    struct Armed {
        SimFaultRule rule;
        uint64_t first = 0; // byte range [first, end)
        uint64_t end = 0;
    };
    std::vector<Armed> armed_;
};

} // namespace olbin::sim
