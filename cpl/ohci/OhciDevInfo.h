// One FireWire OHCI controller as the scanner and the compatibility databases describe it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fwi
{
/** Support levels of the databases; any other value means "not qualified yet". */
enum OhciSupport : std::int32_t
{
    ohciNotCompatible = 0,
    ohciCompatible = 1,
    ohciLimitedSupport = 2,
    ohciSupportUnknown = 65535, // the value before any database entry matched
};

/** The texts are NUL-terminated within their arrays: every write goes through copyField. The id
    texts are lower-case hexadecimal without leading zeros as the scanner writes them; database
    texts may hold any UTF-8. */
struct OHCI1394_DEV_INFO
{
    bool valid = false;   // the record describes a controller
    bool dbFound = false; // a database entry matched both vendor id and device id
    char vendorId[9] = {};
    char deviceId[9] = {};
    char revision[9] = {};
    char vendorName[80] = {};
    char chipset[64] = {};
    char notes[256] = {};
    std::int32_t support = ohciSupportUnknown;
    std::uint32_t subsystemVendorId = 0;
    std::uint32_t subsystemId = 0;
    char maxtx[9] = {}; // numbers of isochronous transmit and receive contexts, as text
    char maxrx[9] = {};
    std::int32_t maxspeed = 0; // highest 1394 speed in Mb/s (100, 200, 400, 800), 0 when unknown
};

/** Copies at most maxChars bytes of text into field (never more than fits before the
    terminating NUL) and terminates it. A cut never splits a UTF-8 sequence. Any thread. */
void copyField(char* field, std::size_t fieldSize, std::string_view text, std::size_t maxChars);

template <std::size_t N> void copyField(char (&field)[N], std::string_view text)
{
    copyField(field, N, text, N - 1);
}

template <std::size_t N> void copyField(char (&field)[N], std::string_view text, std::size_t maxChars)
{
    copyField(field, N, text, maxChars);
}

/** The text of a terminated field. */
template <std::size_t N> std::string_view fieldText(const char (&field)[N])
{
    std::size_t length = 0;
    while (length < N && field[length] != '\0')
        ++length;
    return {field, length};
}

/** An id written as hexadecimal digits, optionally after "0x" and around blanks; nothing for an
    empty text, other characters or a value beyond 32 bits. Any thread. */
std::optional<std::uint32_t> parseHexId(std::string_view text);

/** True when both texts are hexadecimal ids of the same value, so "00cd" matches "cd". */
bool sameHexId(std::string_view a, std::string_view b);
} // namespace fwi
