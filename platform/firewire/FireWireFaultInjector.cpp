/*
 * Scans the rules in order for each request and returns a copy of the first one that fits. A hit
 * counter at the same index as its rule decides when a counted rule stops matching.
 */
#include "platform/firewire/FireWireFaultInjector.h"

#include <utility>

namespace olbin::firewire {

FireWireFaultInjector::FireWireFaultInjector(FireWireFaultOptions options) {
    set(std::move(options));
}

void FireWireFaultInjector::set(FireWireFaultOptions options) {
    options_ = std::move(options);
    // Keeps one counter per rule; take() indexes both vectors with the same i.
    hits_.assign(options_.rules.size(), 0);
}

std::optional<FireWireFaultRule> FireWireFaultInjector::take(uint64_t guid, uint64_t address,
                                                             uint32_t length,
                                                             FireWireAccess access) {
    // A zero-length request still names its first byte.
    const uint64_t last = address + (length == 0 ? 0 : length - 1);
    for (size_t i = 0; i < options_.rules.size(); ++i) {
        const FireWireFaultRule& rule = options_.rules[i];
        // With a count of 2, hits 0 and 1 match and the third request falls through to later
        // rules; a count of 0 never matches.
        if (rule.count && hits_[i] >= *rule.count)
            continue;
        if (rule.guid && *rule.guid != guid)
            continue;
        if ((rule.access & access) == 0)
            continue;
        if (rule.action == FireWireFaultAction::short_block && access != kFireWireAccessRead)
            continue;
        // Four bytes at 0xFE end at 0x101, so a rule starting at 0x100 matches.
        if (last < rule.address_first || address > rule.address_last)
            continue;
        ++hits_[i];
        return rule;
    }
    return std::nullopt;
}

} // namespace olbin::firewire
