// The one HTTP GET of the online compatibility database, over libcurl.
#pragma once

#include <cstddef>
#include <string>

namespace fwi
{
/** Bounds of one fetch. The caller waits for it, so the time limits bound how long the window
    stays unanswered. */
struct OhciFetchLimits
{
    long connectTimeout_s = 5;
    long transferTimeout_s = 15;     // the whole transfer, redirects included
    long maxRedirects = 5;           // to HTTP or HTTPS only
    std::size_t maxBody_bytes = 1 << 20; // a longer body fails the fetch
};

struct OhciFetchResult
{
    bool ok = false;
    std::string body;
    int curlCode = 0; // libcurl's CURLcode when the transfer failed
};

/** "http://" + host + "/appdata/ohci1394db.xml/" for a host of the form "name", "name:port",
    "[v6 address]" or "[v6 address]:port"; empty when host is not of that form (so a setting
    cannot change the scheme, path or credentials of the request). */
std::string ohciDatabaseUrl(const std::string& host);

/** GETs url and returns its body. Redirects are followed at most limits.maxRedirects times and
    only to HTTP or HTTPS; HTTPS peers and host names are verified; an HTTP error status, a body
    over the cap or a time-out fails the fetch. A libcurl failure prints "curl error N" to
    standard output. Blocks its caller up to limits.transferTimeout_s. Any thread; libcurl is
    initialised once per process. */
OhciFetchResult fetchOhciDatabase(const std::string& url, const OhciFetchLimits& limits = {});
} // namespace fwi
