// The compatibility table built into the control panel.
#pragma once

#include <cstdint>
#include <span>

namespace fwi
{
/** One row; the texts are static and NUL-terminated. */
struct OhciDatabaseRow
{
    const char* vendorid;
    const char* deviceid;
    const char* maxtx;
    const char* maxrx;
    const char* vendorname;
    const char* chipset;
    std::int32_t maxspeed;
    const char* notes;
    std::int32_t support;
};

/** The 58 rows followed by the terminating row (empty texts, support 65535), where lookups stop.
    Constant data: any thread. */
std::span<const OhciDatabaseRow> builtInOhciDatabase();
} // namespace fwi
