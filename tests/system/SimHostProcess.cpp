#include "SimHostProcess.h"

#include "sim/device/SimRandom.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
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
            std::printf("[   SEED   ] %s.%s ran with seed %llu (OLBIN_TEST_SEED=%llu repeats it)\n",
                        info.test_suite_name(), info.name(), static_cast<unsigned long long>(seed),
                        static_cast<unsigned long long>(seed));
        }
    }
};

// Registered before main runs the tests.
const bool kSeedPrinterAdded = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SeedOnFailure);
    return true;
}();

} // namespace

uint64_t test_seed() {
    const char* text = std::getenv("OLBIN_TEST_SEED");
    if (text == nullptr || *text == '\0') {
        return SimRandom::kDefaultSeed;
    }
    char* end = nullptr;
    const unsigned long long seed = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "OLBIN_TEST_SEED is not a number (%s); the default seed runs\n", text);
        return SimRandom::kDefaultSeed;
    }
    return seed;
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
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised tests have a '/' in their names.
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return testing::TempDir() + "simhost-" + std::to_string(::getpid()) + "-" + name;
}

HostRun simhost(const std::string& arguments) {
    const std::string base = temp_base();
    const std::string command = std::string(OLBIN_SIMHOST_BINARY) + " " + arguments + " >" + base +
                                ".out 2>" + base + ".err";
    const int raw = std::system(command.c_str());
    HostRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_file(base + ".out");
    run.err = read_file(base + ".err");
    return run;
}

} // namespace olbin::sim::test
