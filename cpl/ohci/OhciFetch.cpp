/*
 * Builds the database address from a configured host and downloads it with one blocking libcurl
 * transfer. ohciDatabaseUrl checks each part of the host before it is joined into a URL, and gives
 * an empty string when a part fails. fetchOhciDatabase collects the body through appendBody into a
 * Transfer on its own stack and moves it into the result only after the whole transfer succeeded.
 */
#include "ohci/OhciFetch.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

namespace fwi
{
namespace
{
constexpr const char* databasePath = "/appdata/ohci1394db.xml/";

bool validPort(const std::string& text)
{
    // At most five digits reach std::stol, so it can neither overflow nor throw. "70000" gets that
    // far and fails the range test.
    if (text.empty() || text.size() > 5)
        return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    const long port = std::stol(text);
    return port >= 1 && port <= 65535;
}

bool validName(const std::string& name)
{
    if (name.empty() || name.size() > 253)
        return false;
    // Leaves out '/', '@', '?' and '#', which would end the host part of the URL or turn it into
    // credentials.
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

bool validV6(const std::string& address)
{
    if (address.empty() || address.size() > 45)
        return false;
    for (const char c : address)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
            return false;
    return true;
}

struct Transfer
{
    std::string body;
    std::size_t cap = 0;
    bool overCap = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // The body never grows past cap, so the subtraction cannot wrap. With a cap of 1048576 and
    // 1048000 bytes held, a block of 576 is taken and one of 577 ends the transfer.
    if (bytes > transfer.cap - transfer.body.size())
    {
        transfer.overCap = true;
        return 0; // anything but bytes aborts the transfer
    }
    // libcurl calls this function from C code, which an exception must not pass through.
    try
    {
        transfer.body.append(data, bytes);
    }
    catch (const std::bad_alloc&)
    {
        std::printf("not enough memory (realloc returned NULL)\n");
        return 0;
    }
    return bytes;
}

struct EasyFree
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
} // namespace

std::string ohciDatabaseUrl(const std::string& host)
{
    std::string name = host;
    std::string port;
    bool v6 = false;
    if (!name.empty() && name.front() == '[')
    {
        // In "[::1]:8080" the bracket closes at index 4, leaving "::1" as the address and ":8080"
        // as the rest.
        const auto close = name.find(']');
        if (close == std::string::npos)
            return {};
        const std::string rest = name.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !validPort(rest.substr(1))))
            return {};
        if (!validV6(name.substr(1, close - 1)))
            return {};
        v6 = true;
    }
    else if (const auto colon = name.find(':'); colon != std::string::npos)
    {
        // Splits at the first colon, so an IPv6 address without brackets fails: "::1" would have
        // the port ":1".
        port = name.substr(colon + 1);
        name = name.substr(0, colon);
        if (!validPort(port))
            return {};
    }
    if (!v6 && !validName(name))
        return {};
    return "http://" + host + databasePath;
}

OhciFetchResult fetchOhciDatabase(const std::string& url, const OhciFetchLimits& limits)
{
    static std::once_flag initialised;
    // Kept for the whole process: when initialisation fails, every later call reports the same
    // code without trying again.
    static CURLcode initResult = CURLE_OK;
    std::call_once(initialised, [] { initResult = curl_global_init(CURL_GLOBAL_ALL); });

    OhciFetchResult result;
    if (initResult != CURLE_OK)
    {
        result.curlCode = initResult;
        std::printf("curl error %d \n", result.curlCode);
        return result;
    }
    std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
    if (handle == nullptr)
    {
        result.curlCode = CURLE_FAILED_INIT;
        std::printf("curl error %d \n", result.curlCode);
        return result;
    }

    Transfer transfer;
    transfer.cap = limits.maxBody_bytes;
    auto* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connectTimeout_s);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.transferTimeout_s);
    // Time-outs without SIGALRM, which would reach the whole program.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Without this, the page sent with a 404 would arrive as a successful body.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // Refuses a body whose announced size is too large before it is read; appendBody enforces the
    // cap when no size is announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBody_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(h);
    // A partial body stays in transfer and is dropped with it, so result.body is empty after a
    // failure.
    if (code != CURLE_OK)
    {
        result.curlCode = code;
        std::printf("curl error %d \n", result.curlCode);
        std::fflush(stdout);
        return result;
    }
    result.ok = true;
    result.body = std::move(transfer.body);
    return result;
}
} // namespace fwi
