/*
 * Keeps the books for one bus: a 64-bit mask of taken channels and a count of used bandwidth
 * units. Each request is checked in full before the state changes, so a refused call leaves both
 * as they were.
 */
#include "platform/firewire/IsochResourceManager.h"

#include <bit>
#include <iterator>

namespace olbin::firewire {

uint32_t IsochResourceManager::bandwidth_units(uint32_t bytes, uint32_t speed_code) {
    // Units per byte = 4 >> speed code for S100..S400; S800 costs half a unit per byte.
    // Counted in eighth units so every speed's cost is an integer before rounding up.
    static constexpr uint32_t kEighthUnitsPerByte[] = {32, 16, 8, 4};
    if (speed_code >= std::size(kEighthUnitsPerByte)) {
        return 0xFFFFFFFF;
    }
    // The 64-bit product cannot overflow. At S800, 101 bytes make 404 eighths, and (404 + 7) / 8
    // gives 51 units.
    const uint64_t eighths = uint64_t{bytes} * kEighthUnitsPerByte[speed_code];
    const uint64_t units = (eighths + 7) / 8;
    return units > 0xFFFFFFFE ? 0xFFFFFFFF : static_cast<uint32_t>(units);
}

bool IsochResourceManager::channel_allocated(uint32_t channel) const {
    // The range test must come first, because shifting a 64-bit value by 64 or more is undefined.
    return channel < kIsochChannelCount && (allocated_channels_ >> channel & 1) != 0;
}

IOReturn IsochResourceManager::allocate_channel(uint32_t channel) {
    if (channel >= kIsochChannelCount) {
        return kIOReturnBadArgument;
    }
    if (channel_allocated(channel)) {
        return kIOReturnNoResources;
    }
    allocated_channels_ |= uint64_t{1} << channel;
    return kIOReturnSuccess;
}

IOReturn IsochResourceManager::allocate_any_channel(uint64_t allowed, uint32_t& channel) {
    const uint64_t free_allowed = allowed & ~allocated_channels_;
    if (free_allowed == 0) {
        return kIOReturnNoResources;
    }
    // With allowed 0b1110 and channel 1 taken, 0b1100 remains and channel 2 is chosen.
    channel = static_cast<uint32_t>(std::countr_zero(free_allowed));
    allocated_channels_ |= uint64_t{1} << channel;
    return kIOReturnSuccess;
}

IOReturn IsochResourceManager::release_channel(uint32_t channel) {
    // Also catches channels above 63, which channel_allocated reports as not taken.
    if (!channel_allocated(channel)) {
        return kIOReturnBadArgument;
    }
    allocated_channels_ &= ~(uint64_t{1} << channel);
    return kIOReturnSuccess;
}

IOReturn IsochResourceManager::allocate_bandwidth(uint32_t units) {
    // Comparing with the remainder avoids an overflowing sum and keeps units_used_ at or below
    // 4915, so bandwidth_available cannot wrap.
    if (units > bandwidth_available()) {
        return kIOReturnNoSpace;
    }
    units_used_ += units;
    return kIOReturnSuccess;
}

IOReturn IsochResourceManager::release_bandwidth(uint32_t units) {
    if (units > units_used_) {
        return kIOReturnBadArgument;
    }
    units_used_ -= units;
    return kIOReturnSuccess;
}

} // namespace olbin::firewire
