// The online lookup against a server on 127.0.0.1 that each test starts, through libcurl.
#include "FakeSysfs.h"
#include "LocalHttpServer.h"

#include "ohci/OhciReport.h"
#include "ohci/OhciScanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace
{
using namespace fwi;
using ohci_test::FakeSysfs;
using ohci_test::HttpResponse;
using ohci_test::LocalHttpServer;
using ohci_test::ohciController;

// The trailing slash is part of the request path: the first test compares the server's recorded
// paths with this text exactly, and redirectChain takes it as the start of a chain.
constexpr const char* databasePath = "/appdata/ohci1394db.xml/";
const std::string couldNotGet = "\n\n*** Could not get online data.\nThe online source may not be available, or your "
                                "computer may not be connected to the Internet.\n";
// Shown when no host is set at all; couldNotGet is the notice when a host is set but gives no
// usable data.
const std::string notAvailable = "\n\n*** The online data source is not available.\n";
const std::string header = "\nLooking for OHCI 1394 Host Controllers...\n";

// Lists only 1106:3040, with a vendor name and chipset text that differ from the built-in entry,
// so the report shows which source an entry came from. Support 1 prints as "Compatible, no known
// issues."
const std::string viaListed = "<?xml version=\"1.0\"?><ohci1394devices><controller><vendorid>1106</vendorid>"
                              "<deviceid>3040</deviceid><vendorname>VIA Online</vendorname><chipset>VT6306 rev B"
                              "</chipset><maxspeed>400</maxspeed><support>1</support></controller></ohci1394devices>";

// The built-in entries the fallbacks list.
const std::string viaBuiltIn = "\n1:\n  Vendor : (1106) VIA Technologies\n  Chipset: (3040) VT6306";
// Device id 00cd prints as cd, without its leading zeros.
const std::string necBuiltIn = "  Vendor : (1033) NEC Electronics\n  Chipset: (cd) D72870";

// Two controllers in a fake sysfs tree, and a database that fetches for real but takes its time
// from now_s, so a test can cross the refetch window without waiting.
class OnlineLookup : public testing::Test
{
protected:
    void SetUp() override
    {
        // The requests go straight to the test's server whatever proxy the machine names.
        ::setenv("no_proxy", "*", 1);
        // This one is expected as entry 1 of the report and the 06 device as entry 2.
        tree.addPciDevice("0000:05:00.0", ohciController("1106", "3040"));
        tree.addPciDevice("0000:06:00.0", ohciController("1033", "00cd"));
    }

    std::string report(const std::string& host)
    {
        OhciScanner scanner(tree.root(), host, database);
        return buildOhciReport(scanner, true, false, SystemFacts{});
    }

    // A plain successful answer. The third field of HttpResponse holds the redirect target where a
    // handler answers 302; here it stays empty.
    static HttpResponse serve(const std::string& body) { return {200, body, {}, false, false}; }

    FakeSysfs tree;
    // The clock lambda below reads this member at each call, so changing it between two reports
    // moves the database's time.
    std::int64_t now_s = 1'000'000;
    OnlineOhciDatabase database{[](const std::string& url) { return fetchOhciDatabase(url); },
                                [this] { return now_s; }};
};

TEST_F(OnlineLookup, ListedControllerComesFromTheServerAndTheOtherFromTheTable)
{
    LocalHttpServer server([](const std::string&) { return serve(viaListed); });
    const auto text = report(server.host());
    // The expected text runs on into "2:", so nothing may be printed between the support line and
    // the next controller.
    EXPECT_NE(text.find("\n1:\n  Vendor : (1106) VIA Online\n  Chipset: (3040) VT6306 rev B\n  Revision: 80"
                        "\n  Max 1394 Speed Capability: S400\n  Support:  Compatible, no known issues.\n2:"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(necBuiltIn), std::string::npos) << text; // not listed online
    // Both failure notices contain "***", so its absence means neither was printed, even though
    // one controller is missing from the online list.
    EXPECT_EQ(text.find("***"), std::string::npos) << text;
    // One request serves the whole scan; the two controllers do not cause one each.
    EXPECT_EQ(server.paths(), std::vector<std::string>{databasePath});
}

TEST_F(OnlineLookup, OnlineIdsAreComparedAsNumbers)
{
    // The server spells the ids 0x1033 and 00CD while sysfs has 1033 and 00cd. The online chipset
    // text can only appear if prefix, leading zeros and letter case make no difference to the
    // match.
    LocalHttpServer server([](const std::string&) {
        return serve("<ohci1394devices><controller><vendorid>0x1033</vendorid><deviceid>00CD</deviceid>"
                     "<chipset>D72870 online</chipset><support>1</support></controller></ohci1394devices>");
    });
    const auto text = report(server.host());
    EXPECT_NE(text.find("  Chipset: (cd) D72870 online\n"), std::string::npos) << text;
}

TEST_F(OnlineLookup, ScansWithin659SecondsFetchOnce)
{
    LocalHttpServer server([](const std::string&) { return serve(viaListed); });
    OhciScanner scanner(tree.root(), server.host(), database);
    buildOhciReport(scanner, true, false, SystemFacts{});
    // The clock goes from 1,000,000 to 1,000,659, and the first answer is still used.
    now_s += 659;
    buildOhciReport(scanner, true, false, SystemFacts{});
    EXPECT_EQ(server.requests(), 1);
    now_s += 1; // 660 s after the fetch
    buildOhciReport(scanner, true, false, SystemFacts{});
    EXPECT_EQ(server.requests(), 2);
    // The second fetch happened at 1,000,660 and the clock now reads 1,000,600. An age of -60 s
    // must lead to a new fetch, or a clock set back would keep old data in use for too long.
    now_s -= 60; // the clock set back by more than 59 s
    buildOhciReport(scanner, true, false, SystemFacts{});
    EXPECT_EQ(server.requests(), 3);
}

TEST_F(OnlineLookup, FailedFetchIsNotRetriedWithinTheWindow)
{
    LocalHttpServer server([](const std::string&) { return HttpResponse{404, "missing", {}, false, false}; });
    OhciScanner scanner(tree.root(), server.host(), database);
    EXPECT_NE(buildOhciReport(scanner, true, false, SystemFacts{}).find(couldNotGet), std::string::npos);
    // The clock has not moved, so the remembered failure answers this report: same notice, no
    // second request.
    EXPECT_NE(buildOhciReport(scanner, true, false, SystemFacts{}).find(couldNotGet), std::string::npos);
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(OnlineLookup, NoHostSetSaysSoAndListsTheBuiltInResults)
{
    const auto text = report("");
    // rfind with position 0 matches only at the start of the text, so this is a "starts with"
    // check: header, notice and first controller must follow each other with nothing between.
    EXPECT_EQ(text.rfind(header + notAvailable + viaBuiltIn, 0), 0u) << text;
    EXPECT_NE(text.find(necBuiltIn), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\nDone.")) << text;
    // An empty host does not even count as an attempt.
    EXPECT_EQ(database.fetchAttempts(), 0);
}

// Every way the online data can fail: the report says so once, then lists the built-in results.
struct FailureCase
{
    // Becomes the suffix of the test's name, so it must be unique among the cases and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    // Receives the path so that a redirect case can answer each hop differently; the other cases
    // ignore it.
    std::function<HttpResponse(const std::string& path)> handler;
};

// Returns the next redirect target, or an empty string when the database itself should be served.
// With hops = 5 the chain is the database path, /r/1, /r/2 and so on to /r/5: five redirects and
// six requests.
std::string redirectChain(const std::string& path, int hops)
{
    // /r/N redirects to /r/N+1; the last hop serves the database.
    if (path == databasePath)
        return "/r/1";
    // Skips the three characters of "/r/", so any path other than the database path must have the
    // form /r/N.
    const int hop = std::atoi(path.c_str() + 3);
    return hop < hops ? "/r/" + std::to_string(hop + 1) : std::string();
}

// Builds a document of less than a kilobyte that expands enormously. Entity a is 10 characters and
// each later one refers ten times to the one before, so b is 100, c is 1,000 and i, eight levels
// above a, is 1,000,000,000. The size of the body alone would therefore not stop it.
std::string nestedEntities()
{
    std::string text = "<?xml version=\"1.0\"?><!DOCTYPE ohci1394devices [<!ENTITY a \"aaaaaaaaaa\">";
    std::string previous = "a";
    for (const char* name : {"b", "c", "d", "e", "f", "g", "h", "i"})
    {
        text += "<!ENTITY " + std::string(name) + " \"";
        for (int i = 0; i < 10; ++i)
            text += "&" + previous + ";";
        text += "\">";
        // The next entity refers to this one, which makes the growth multiply rather than add.
        previous = name;
    }
    // The entry carries the VIA ids and support 1, so a parser that accepted the document would
    // have a match for the first controller and the built-in text would not appear.
    return text + "]><ohci1394devices><controller><vendorid>1106</vendorid><deviceid>3040</deviceid><notes>&i;"
                  "</notes><support>1</support></controller></ohci1394devices>";
}

class OnlineFailure : public OnlineLookup, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(OnlineFailure, ReportsNoOnlineDataAndListsBuiltInResults)
{
    LocalHttpServer server(GetParam().handler);
    const auto text = report(server.host());
    // Requires the notice directly after the header and the built-in VIA entry directly after the
    // notice.
    EXPECT_EQ(text.rfind(header + couldNotGet + viaBuiltIn, 0), 0u) << text;
    // Support text of a built-in entry; viaListed would have given "Compatible, no known issues."
    // for the VIA controller.
    EXPECT_NE(text.find("Limited driver support."), std::string::npos) << text;
    EXPECT_NE(text.find(necBuiltIn), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\nDone.")) << text;
}

// Several cases send viaListed or another matching entry, so wrongly accepted data would change
// the report. notFound does so under status 404. The two large bodies put 2 << 20 = 2,097,152
// spaces before the entry, about twice what BodyOfExactlyTheCapIsRead accepts, and differ only in
// the last field.
INSTANTIATE_TEST_SUITE_P(
    Server, OnlineFailure,
    testing::Values(
        FailureCase{"wrongRoot",
                    [](const std::string&) {
                        // Well-formed XML whose only fault is the root element's name.
                        return HttpResponse{200, "<devices><controller><vendorid>1106</vendorid></controller></devices>",
                                            {}, false, false};
                    }},
        FailureCase{"notFound", [](const std::string&) { return HttpResponse{404, viaListed, {}, false, false}; }},
        FailureCase{"htmlPage",
                    [](const std::string&) { return HttpResponse{200, "<html><body>hello", {}, false, false}; }},
        FailureCase{"sixRedirects",
                    [](const std::string& path) {
                        // One redirect more than FiveRedirectsAreFollowed allows, so the two tests
                        // pin the limit from both sides.
                        const auto next = redirectChain(path, 6);
                        return next.empty() ? HttpResponse{200, viaListed, {}, false, false}
                                            : HttpResponse{302, {}, next, false, false};
                    }},
        FailureCase{"redirectToFile",
                    [](const std::string&) { return HttpResponse{302, {}, "file:///etc/passwd", false, false}; }},
        FailureCase{"twoMebibyteBody",
                    [](const std::string&) { return HttpResponse{200, std::string(2 << 20, ' ') + viaListed, {}, false, false}; }},
        FailureCase{"twoMebibyteBodyWithoutLength",
                    [](const std::string&) { return HttpResponse{200, std::string(2 << 20, ' ') + viaListed, {}, false, true}; }},
        FailureCase{"externalEntity",
                    [](const std::string&) {
                        // Apart from the reference to a local file in its notes, the entry is
                        // complete. The whole answer has to be refused, not just the notes.
                        return HttpResponse{
                            200,
                            "<?xml version=\"1.0\"?><!DOCTYPE ohci1394devices [<!ENTITY s SYSTEM \"file:///etc/hostname\">]>"
                            "<ohci1394devices><controller><vendorid>1106</vendorid><deviceid>3040</deviceid>"
                            "<notes>&s;</notes><support>1</support></controller></ohci1394devices>",
                            {}, false, false};
                    }},
        FailureCase{"nestedEntities", [](const std::string&) { return HttpResponse{200, nestedEntities(), {}, false, false}; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnlineLookup, FiveRedirectsAreFollowed)
{
    LocalHttpServer server([](const std::string& path) {
        const auto next = redirectChain(path, 5);
        return next.empty() ? HttpResponse{200, viaListed, {}, false, false} : HttpResponse{302, {}, next, false, false};
    });
    const auto text = report(server.host());
    EXPECT_NE(text.find("Compatible, no known issues."), std::string::npos) << text;
    // The database path plus the five hops /r/1 to /r/5.
    EXPECT_EQ(server.requests(), 6);
}

TEST_F(OnlineLookup, BodyOfExactlyTheCapIsRead)
{
    std::string body = viaListed;
    // The padding goes between the XML declaration and the root element, because XML allows no
    // white space before the declaration. It brings the body to exactly 1,048,576 bytes.
    body.insert(body.find("<ohci1394devices>"), std::string((1 << 20) - body.size(), ' '));
    ASSERT_EQ(body.size(), 1u << 20);
    // The handler refers to body, which is declared before the server and so outlives it.
    LocalHttpServer server([&body](const std::string&) { return HttpResponse{200, body, {}, false, true}; });
    EXPECT_NE(report(server.host()).find("Compatible, no known issues."), std::string::npos);
}

TEST_F(OnlineLookup, NothingListeningGivesNoOnlineData)
{
    const auto text = report("127.0.0.1:" + std::to_string(LocalHttpServer::unusedPort()));
    EXPECT_EQ(text.rfind(header + couldNotGet + viaBuiltIn, 0), 0u) << text;
}

TEST_F(OnlineLookup, HostThatIsNotAHostNameIsNotFetched)
{
    // In turn: a path and query, user information, a port above 65535, a scheme, a space and an
    // unclosed bracket.
    for (const char* host : {"127.0.0.1/evil?", "user@127.0.0.1", "127.0.0.1:99999", "file:///etc", "a b", "[::1"})
    {
        // A new database for each host, since its clock stands at 0 and a remembered failure would
        // otherwise answer for the hosts after it. The fetch function throws instead of sending
        // anything.
        OnlineOhciDatabase fresh([](const std::string&) -> OhciFetchResult { throw std::logic_error("fetched"); },
                                 [] { return std::int64_t{0}; });
        OhciScanner scanner(tree.root(), host, fresh);
        EXPECT_NE(buildOhciReport(scanner, true, false, SystemFacts{}).find(couldNotGet), std::string::npos) << host;
    }
    // The accepted forms are a name, an address with a port, and a bracketed IPv6 address with a
    // port; each goes into the URL unchanged.
    EXPECT_EQ(ohciDatabaseUrl("db.example.org"), "http://db.example.org/appdata/ohci1394db.xml/");
    EXPECT_EQ(ohciDatabaseUrl("127.0.0.1:8080"), "http://127.0.0.1:8080/appdata/ohci1394db.xml/");
    EXPECT_EQ(ohciDatabaseUrl("[::1]:8080"), "http://[::1]:8080/appdata/ohci1394db.xml/");
}

// Runs the real limits: the transfer gives up 15 s after it started.
TEST_F(OnlineLookup, ServerThatNeverAnswersIsGivenUpWithinTheLimit)
{
    LocalHttpServer server([](const std::string&) { return HttpResponse{200, {}, {}, true, false}; });
    // Real time is measured here, as now_s does not move during the transfer.
    const auto started = std::chrono::steady_clock::now();
    const auto text = report(server.host());
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(text.rfind(header + couldNotGet + viaBuiltIn, 0), 0u) << text;
    // The lower bound shows that the time limit ended the wait and not an early error; the upper
    // one leaves about three seconds of slack.
    EXPECT_GE(waited, std::chrono::seconds(14));
    EXPECT_LT(waited, std::chrono::seconds(18));
}
} // namespace
