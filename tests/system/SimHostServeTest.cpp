// olbin-simhost's serving mode as a program: how its command line combines with the other
// options, a bounded run, and a socket another simulated computer already serves.
#include "tests/system/SimHostFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace olbin::integration {
namespace {

using SimHostServeTest = SimHostFixture;

// A plain TEST without the fixture, since each of these command lines is expected to end with an
// error and needs no running host.
TEST(SimHostServeOptions, ServingCombinesOnlyWithWhatItCanRun) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"virtual time", {"--serve", "--virtual"}, 2},
        {"timed actions", {"--serve", "--bus-reset-at", "1"}, 2},
        {"a timed control operation", {"--serve", "--at", "0.5:rate=4"}, 2},
        {"a loopback delay without the loopback", {"--serve", "--loopback-delay", "5"}, 2},
        {"neither serving nor a run time", {}, 2},
    };
    for (const Case& c : cases) {
        // Names the case in every failure message of this round of the loop.
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{OLBIN_SIMHOST_BIN, "--config", OLBIN_DEFAULT_CONFIG};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished finished = run(argv);
        EXPECT_EQ(finished.status, c.status);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(finished.err.rfind("olbin-simhost: ", 0), 0u) << finished.err;
        // The first newline must also be the last character. Empty text would pass this line too,
        // as npos equals 0 - 1 in size_t, but the prefix test above rejects it.
        EXPECT_EQ(finished.err.find('\n'), finished.err.size() - 1) << "one line";
    }
}

// The fixture's own host keeps running on socket_ meanwhile, so this run gets a different socket
// name in the same folder, which TearDown removes with the rest.
TEST_F(SimHostServeTest, ABoundedRunEndsOnItsOwn) {
    ::setenv("OLBIN_SIMHOST_SOCKET", (directory_ + "/bounded.sock").c_str(), 1);
    // The run should end by itself after its one second; the 30 seconds are only the limit for
    // waiting on it.
    const Finished finished = run({OLBIN_SIMHOST_BIN, "--config", OLBIN_DEFAULT_CONFIG, "--serve",
                                   "--run-for", "1", "--report"},
                                  30s);
    EXPECT_EQ(finished.status, 0) << finished.err;
    // Standard output holds the report alone; the serving line goes to standard error.
    EXPECT_EQ(without_kernel_log(finished.err)
                  .rfind("olbin-simhost: serving " + directory_ + "/bounded.sock", 0),
              0u)
        << finished.err;
    const nlohmann::json report = nlohmann::json::parse(finished.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << finished.out;
    EXPECT_TRUE(report.contains("interface_ready")) << finished.out;
    ::setenv("OLBIN_SIMHOST_SOCKET", socket_.c_str(), 1);
}

// The environment still names the socket of the fixture's host, so the second host tries to serve
// the very same path.
TEST_F(SimHostServeTest, ASocketInUseIsNotTakenOver) {
    const Finished second =
        run({OLBIN_SIMHOST_BIN, "--config", OLBIN_DEFAULT_CONFIG, "--serve", "--run-for", "5"});
    EXPECT_EQ(second.status, 1);
    // Searched for anywhere in the text, so other lines may come before the message.
    EXPECT_NE(second.err.find("cannot serve the socket"), std::string::npos) << second.err;
    // The failed start must also leave the socket file in place, or simctl could no longer reach
    // the first host.
    EXPECT_EQ(simctl({"status"}).status, 0) << "the first one still serves";
}

} // namespace
} // namespace olbin::integration
