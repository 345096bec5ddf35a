/*
 * Runs the simulated host through the shell and hands back its exit status, its output and its two
 * kinds of error lines. simhost builds a file prefix from the running test, redirects both streams
 * to files with that prefix, waits for the end and then reads them back. A listener added during
 * static initialisation prints the seed of failed tests.
 */
#include "SimHostProcess.h"

#include "tests/TestSeed.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace olbin::sim::test {

namespace {

// Prints the seed after every failed test, so the run can be repeated with OLBIN_TEST_SEED.
class SeedOnFailure : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override {
        if (info.result() != nullptr && info.result()->Failed()) {
            const uint64_t seed = test_seed();
            std::printf("[   SEED   ] %s.%s: %s\n", info.test_suite_name(), info.name(),
                        olbin::test::seed_note(seed).c_str());
        }
    }
};

// Registered before main runs the tests.
const bool kSeedPrinterAdded = [] {
    // The listener list takes ownership of the new object, so nothing here deletes it.
    testing::UnitTest::GetInstance()->listeners().Append(new SeedOnFailure);
    return true;
}();

} // namespace

uint64_t test_seed() {
    return olbin::test::test_seed();
}

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string config_path(const std::string& name) {
    return std::string(OLBIN_SIM_CONFIG_DIR) + "/" + name;
}

std::string temp_base() {
    // The test info is null outside a running test, so this must be called from within one.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised tests have a '/' in their names.
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    // A '/' left in the name would be taken as a folder that does not exist.
    std::replace(name.begin(), name.end(), '/', '-');
    return testing::TempDir() + "simhost-" + std::to_string(::getpid()) + "-" + name;
}

HostRun simhost(const std::string& arguments) {
    const std::string base = temp_base();
    const std::string command = std::string(OLBIN_SIMHOST_BINARY) + " " + arguments + " >" + base +
                                ".out 2>" + base + ".err";
    const int raw = std::system(command.c_str());
    HostRun run;
    // std::system returns a wait status, not the exit code, so the code has to be unpacked first.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_file(base + ".out");
    split_kernel_log(read_file(base + ".err"), run.err, run.kernel_log);
    return run;
}

void split_kernel_log(const std::string& text, std::string& messages, std::string& kernel_log) {
    // Six decimals and a blank after the bracket are required: "[  12.345678] text" is a kernel
    // line, while "[note] text" stays a message.
    static const std::regex stamp(R"(^\[ *[0-9]+\.[0-9]{6}\] )");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        (std::regex_search(line, stamp) ? kernel_log : messages) += line + "\n";
    }
}

} // namespace olbin::sim::test
