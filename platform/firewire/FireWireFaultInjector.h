// Applies a FireWireFaultOptions record to a simulated bus's host requests: finds the first
// rule that matches a request and counts down rules that heal. Used by FireWireBus in its
// FireWire context only.
#pragma once

#include "platform/firewire/FireWireFaultOptions.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace olbin::firewire {

class FireWireFaultInjector {
public:
    FireWireFaultInjector() = default;
    explicit FireWireFaultInjector(FireWireFaultOptions options);

    // Replaces every rule, restarting their counts.
    void set(FireWireFaultOptions options);
    const FireWireFaultOptions& options() const { return options_; }

    // The rule that hits a request of `length` bytes at `address` on the node `guid`, with
    // access bit `access`; counts the hit. Nullopt when no rule applies (or every applicable
    // rule has healed). A short-block rule never hits a write or a lock.
    std::optional<FireWireFaultRule> take(uint64_t guid, uint64_t address, uint32_t length,
                                          FireWireAccess access);

    // Hits so far, per rule in order.
    const std::vector<uint32_t>& hits() const { return hits_; }

private:
    FireWireFaultOptions options_;
    std::vector<uint32_t> hits_;
};

} // namespace olbin::firewire
