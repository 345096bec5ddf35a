/*
 * Turns decimal text into 32-bit integers by accumulating in 64 bits and clamping once at the end.
 */
#include "mixer/MixerNumbers.h"

#include <limits>

int32_t readSaturatedInt(juce::StringRef text, bool acceptPlus)
{
    auto p = text.text;
    while (p.isWhitespace())
        ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    } else if (acceptPlus && *p == '+') {
        ++p;
    }
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    while (p.isDigit()) {
        // Growth stops once 2147483648 is reached, so magnitude never exceeds 21474836479 and
        // cannot overflow; further digits are just skipped.
        if (magnitude < limit)
            magnitude = magnitude * 10 + (*p - '0');
        ++p;
    }
    if (negative)
        return static_cast<int32_t>(-std::min(magnitude, limit));
    return static_cast<int32_t>(std::min(magnitude, limit - 1));
}

int32_t readIntAttribute(const juce::XmlElement& element, juce::StringRef name, int32_t fallback)
{
    if (!element.hasAttribute(name))
        return fallback;
    return readSaturatedInt(element.getStringAttribute(name), true);
}
