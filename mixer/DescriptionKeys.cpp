/*
 * Builds sixteen-digit keys by zero-padding each 32-bit half to eight digits, so keys have one
 * fixed length.
 */
#include "mixer/DescriptionKeys.h"

namespace {

juce::String keyOf(uint32_t high, uint32_t low)
{
    return juce::String::toHexString(static_cast<juce::int64>(high)).paddedLeft('0', 8)
           + juce::String::toHexString(static_cast<juce::int64>(low)).paddedLeft('0', 8);
}

}  // namespace

juce::String deviceKey(uint64_t guid)
{
    return keyOf(static_cast<uint32_t>(guid >> 32), static_cast<uint32_t>(guid));
}

juce::String modelKey(uint64_t guid)
{
    return keyOf(static_cast<uint32_t>(guid >> 32) & 0xFFFFFF00u,
                 static_cast<uint32_t>(guid) & 0xFFC00000u);
}

// Product 6 shifted left by 22 gives the lower half 01800000, matching the bits the GUID overload
// keeps.
juce::String modelKey(uint32_t vendorId, uint32_t productId)
{
    return keyOf(vendorId << 8, productId << 22);
}
