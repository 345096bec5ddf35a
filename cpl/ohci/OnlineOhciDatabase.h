// The online compatibility database: fetched on demand and kept for about eleven minutes.
#pragma once

#include "ohci/OhciDatabaseParser.h"
#include "ohci/OhciDevInfo.h"
#include "ohci/OhciFetch.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fwi
{
/** Holds the response of the last fetch and the controllers read from it. A lookup refetches
    when the last attempt lies more than 659 s back (or ahead by more than 59 s: the clock was
    set back) or was made for another host; a failed attempt also counts, so an unreachable
    server is asked again only after that time. Not locked: message thread only (the process's
    instance is used by the "System" page alone). */
class OnlineOhciDatabase
{
public:
    using Fetcher = std::function<OhciFetchResult(const std::string& url)>;
    using Clock = std::function<std::int64_t()>; // whole seconds

    enum class Lookup
    {
        found,       // info filled from the online list
        notListed,   // online data exist but do not list the controller
        unavailable, // the fetch or the document failed, or the host is not a host name
        noSource,    // no host is set
    };

    /** messages: where the document reader's lines go. */
    OnlineOhciDatabase(Fetcher fetcher, Clock clock, OhciParseMessages messages = {});

    /** Looks up info's vendor and device id (compared as numbers) in the list for host, fetching
        it first when due. On found copies vendor name, chipset, context counts, speed, notes and
        support and sets valid and dbFound; revision and subsystem ids stay. */
    Lookup lookupOnline(OHCI1394_DEV_INFO& info, const std::string& host);

    /** Fetches and reads the document again when the last attempt is not recent. */
    void refreshOnlineDatabase(const std::string& host);

    /** Reads response into the list; the list stays empty unless it is a database document. */
    void parseOnlineDatabase();

    /** Frees the response and the list; the next lookup fetches again. */
    void release();

    const std::vector<OHCI1394_DEV_INFO>& records() const noexcept { return list; }
    int fetchAttempts() const noexcept { return attempts; }

private:
    Fetcher fetcher;
    Clock clock;
    OhciParseMessages messages;
    std::string response;
    std::vector<OHCI1394_DEV_INFO> list;
    bool haveData = false;
    std::optional<std::int64_t> lastFetch_s;
    std::string lastHost;
    int attempts = 0;
};

/** The process's database, over libcurl and the system clock. Message thread only. */
OnlineOhciDatabase& onlineOhciDatabase();
} // namespace fwi
