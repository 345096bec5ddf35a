/*
 * Packs text into register quadlets and back by shifting values, so the result does not depend on
 * the byte order of the machine it runs on.
 */
#include "sim/device/SimQuadletCodec.h"

#include "sim/device/SimAssert.h"

namespace olbin::sim {

std::vector<uint32_t> text_to_quadlets(std::string_view text, uint32_t field_bytes) {
    OLBIN_SIM_ASSERT(field_bytes % 4 == 0 && text.size() <= field_bytes);
    std::vector<uint32_t> quadlets(field_bytes / 4, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        // "AB" becomes 0x4241. Without the uint8_t step a negative char would sign-extend over its
        // neighbours.
        quadlets[i / 4] |= uint32_t(uint8_t(text[i])) << (8 * (i % 4));
    }
    return quadlets;
}

std::string quadlets_to_text(std::span<const uint32_t> quadlets) {
    std::string text;
    for (uint32_t quadlet : quadlets) {
        for (int byte = 0; byte < 4; ++byte) {
            const char c = char(quadlet >> (8 * byte));
            if (c == '\0') {
                return text;
            }
            text.push_back(c);
        }
    }
    return text;
}

} // namespace olbin::sim
