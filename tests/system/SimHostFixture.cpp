/*
 * Starts a simulated host as a child process for each test and gives tests ways to query it
 * through a second program. SetUp makes a fresh folder, exports the socket path before launching
 * so that the child inherits it, and returns only once the child has announced that it is serving.
 * Tests then call simctl, status or watch, each of which starts a separate process that finds the
 * same socket through the environment. TearDown asks the host to end and removes the folder.
 */
#include "tests/system/SimHostFixture.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace olbin::integration {

void SimHostFixture::SetUp() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/olbin-integration-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    socket_ = directory_ + "/simhost.sock";
    ::setenv("OLBIN_SIMHOST_SOCKET", socket_.c_str(), 1);
    std::vector<std::string> argv{OLBIN_SIMHOST_BIN};
    const std::vector<std::string> arguments = simhost_arguments();
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    simhost_ = std::make_unique<ChildProcess>(argv);
    // With --report the serving line goes to standard error, after kernel log lines: the report
    // alone is on stdout.
    const bool report = std::find(arguments.begin(), arguments.end(), "--report") != arguments.end();
    std::optional<std::string> line;
    // Skips lines that begin with "[" and stops at the first other line, or when read_line yields
    // nothing. The 30 seconds apply to each read, not to the whole wait.
    do {
        line = simhost_->read_line(
            30s, report ? ChildProcess::Output::error : ChildProcess::Output::standard);
    } while (line && line->starts_with("["));
    ASSERT_TRUE(line.has_value()) << "olbin-simhost did not start serving";
    ASSERT_NE(line->find("serving " + socket_), std::string::npos) << *line;
}

std::string without_kernel_log(const std::string& err) {
    std::string kept;
    size_t start = 0;
    while (start < err.size()) {
        // The minimum turns npos into the text's size, so a last line without a newline is still
        // handled: "a\n[ 1.0] b\nc" becomes "a\nc\n".
        const size_t end = std::min(err.find('\n', start), err.size());
        if (err[start] != '[') {
            kept += err.substr(start, end - start) + "\n";
        }
        start = end + 1;
    }
    return kept;
}

std::vector<std::string> SimHostFixture::simhost_arguments() const {
    return {"--config", OLBIN_DEFAULT_CONFIG, "--serve"};
}

void SimHostFixture::TearDown() {
    // The pointer is still null when SetUp failed before the launch.
    if (simhost_) {
        const Finished finished = simhost_->stop(SIGTERM, 30s);
        EXPECT_EQ(finished.status, 0) << "olbin-simhost: " << finished.err;
        simhost_.reset();
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

Finished SimHostFixture::simctl(const std::vector<std::string>& args,
                                std::chrono::milliseconds limit) {
    std::vector<std::string> argv{OLBIN_SIMCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, limit);
}

nlohmann::json SimHostFixture::status() {
    const Finished finished = simctl({"status"});
    if (finished.status != 0) {
        ADD_FAILURE() << "status failed: " << finished.err;
        return nlohmann::json::object();
    }
    // With exceptions turned off, bad input gives a discarded value, which is checked below.
    nlohmann::json value = nlohmann::json::parse(finished.out, nullptr, false);
    if (value.is_discarded()) {
        ADD_FAILURE() << "status printed no JSON: " << finished.out;
        return nlohmann::json::object();
    }
    return value;
}

std::unique_ptr<ChildProcess> SimHostFixture::watch() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{OLBIN_SIMCTL_BIN, "watch"});
}

bool SimHostFixture::eventually(const std::function<bool()>& condition,
                                std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) {
            return true;
        }
        // The deadline is checked after the condition, so the condition is tested at least once,
        // even with a limit of zero.
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
}

} // namespace olbin::integration
