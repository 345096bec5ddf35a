// One olbin-simhost in real mode with the default configuration, serving its socket in a fresh
// directory (OLBIN_SIMHOST_SOCKET points there for every child), and olbin-simctl run against
// it as separate processes.
#pragma once

#include "tests/system/ChildProcess.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace olbin::integration {

// olbin-simhost's standard error without the kernel log it echoes ("[  12.345678] ..." lines).
std::string without_kernel_log(const std::string& err);

class SimHostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // olbin-simhost's arguments after the program: the default configuration, serving.
    virtual std::vector<std::string> simhost_arguments() const;

    // olbin-simctl with `args`, to its end.
    Finished simctl(const std::vector<std::string>& args, std::chrono::milliseconds limit = 30s);
    // `olbin-simctl status`, parsed; an empty object when it failed.
    nlohmann::json status();
    // `olbin-simctl watch`, running.
    std::unique_ptr<ChildProcess> watch();
    // Polls `condition` every 100 ms for up to `limit` of wall time.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = 20s);

    std::string directory_;
    std::string socket_;
    std::unique_ptr<ChildProcess> simhost_;
};

} // namespace olbin::integration
