/*
 * Copies texts into fixed arrays and compares hexadecimal ids by value, for both the scanned and
 * the database side of a record.
 */
#include "ohci/OhciDevInfo.h"

#include <algorithm>
#include <cstring>

namespace fwi
{
void copyField(char* field, std::size_t fieldSize, std::string_view text, std::size_t maxChars)
{
    if (fieldSize == 0)
        return;
    // One byte stays free for the NUL. Cutting "a" plus a two-byte character to 2 bytes finds a
    // continuation byte at index 2 and backs off to 1, leaving "a".
    std::size_t length = std::min({text.size(), maxChars, fieldSize - 1});
    // Back off to the start of a UTF-8 sequence the cut would split (continuation bytes are
    // 10xxxxxx), so a shortened text stays valid for the window that shows it.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

std::optional<std::uint32_t> parseHexId(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    // A bare "0x" is too short to be stripped and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty())
        return std::nullopt;

    std::uint64_t value = 0;
    for (const char c : text)
    {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so value stays below 2^36 and cannot wrap, however long the
        // text is.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool sameHexId(std::string_view a, std::string_view b)
{
    const auto left = parseHexId(a);
    const auto right = parseHexId(b);
    // Two unreadable ids do not match, even when their texts are identical.
    return left && right && *left == *right;
}
} // namespace fwi
