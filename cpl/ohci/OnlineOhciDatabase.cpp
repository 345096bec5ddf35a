/*
 * Answers controller lookups from a downloaded list, fetching it when there is no recent attempt
 * for the same host. A lookup first refreshes, which fetches and parses in one go, and then
 * searches the list linearly. The response, the list and haveData change together, so a failed
 * refresh leaves no data from the previous host.
 */
#include "ohci/OnlineOhciDatabase.h"

#include <chrono>
#include <cstdio>

namespace fwi
{
namespace
{
// A fetch is reused while the clock stays within this window of it.
constexpr std::int64_t keepFor_s = 659;
constexpr std::int64_t clockSetBack_s = 59;
} // namespace

OnlineOhciDatabase::OnlineOhciDatabase(Fetcher fetcher_, Clock clock_, OhciParseMessages messages_)
    : fetcher(std::move(fetcher_)), clock(std::move(clock_)), messages(messages_)
{
}

void OnlineOhciDatabase::refreshOnlineDatabase(const std::string& host)
{
    const std::int64_t now = clock();
    // With the last attempt at 1000 s, clock readings from 941 to 1659 reuse the result; 940 or
    // 1660 fetches again.
    if (lastFetch_s && host == lastHost && now - *lastFetch_s >= -clockSetBack_s && now - *lastFetch_s <= keepFor_s)
        return;

    // Dropped before the attempt, so that a bad host or failed fetch leaves it empty and the parse
    // below clears the list as well.
    response.clear();
    ++attempts;
    const auto url = ohciDatabaseUrl(host);
    if (url.empty())
    {
        std::printf("not a database host: %s\n", host.c_str());
    }
    else
    {
        auto fetched = fetcher(url);
        if (fetched.ok)
            response = std::move(fetched.body);
    }
    // Holds the time read before the fetch, so a slow download does not lengthen the window.
    lastFetch_s = now;
    lastHost = host;
    parseOnlineDatabase();
}

void OnlineOhciDatabase::parseOnlineDatabase()
{
    // An empty response is never parsed. On failure the list is cleared too, so records() gives
    // nothing unless haveData is true.
    haveData = !response.empty() && parseOhciDatabase(response, list, messages) == OhciParseResult::ok;
    if (!haveData)
        list.clear();
}

OnlineOhciDatabase::Lookup OnlineOhciDatabase::lookupOnline(OHCI1394_DEV_INFO& info, const std::string& host)
{
    if (host.empty())
        return Lookup::noSource;
    refreshOnlineDatabase(host);
    if (!haveData)
        return Lookup::unavailable;

    for (const auto& record : list)
    {
        // Both ids must match, and the first such record wins.
        if (!sameHexId(fieldText(record.vendorId), fieldText(info.vendorId))
            || !sameHexId(fieldText(record.deviceId), fieldText(info.deviceId)))
            continue;
        copyField(info.vendorName, fieldText(record.vendorName));
        copyField(info.chipset, fieldText(record.chipset));
        copyField(info.maxtx, fieldText(record.maxtx));
        copyField(info.maxrx, fieldText(record.maxrx));
        copyField(info.notes, fieldText(record.notes));
        info.maxspeed = record.maxspeed;
        info.support = record.support;
        info.valid = true;
        info.dbFound = true;
        return Lookup::found;
    }
    return Lookup::notListed;
}

void OnlineOhciDatabase::release()
{
    response.clear();
    response.shrink_to_fit();
    list.clear();
    haveData = false;
    // Without a last fetch time the window test fails, which forces the next refresh to fetch. The
    // attempt count is kept.
    lastFetch_s.reset();
    lastHost.clear();
}

OnlineOhciDatabase& onlineOhciDatabase()
{
    // Created on the first call. The system clock can be moved by the user, which is why the reuse
    // window also has a lower bound.
    static OnlineOhciDatabase database(
        [](const std::string& url) { return fetchOhciDatabase(url); },
        [] {
            return static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
        });
    return database;
}
} // namespace fwi
