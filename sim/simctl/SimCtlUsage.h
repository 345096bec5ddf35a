// A command line that does not fit its command: olbin-simctl prints its text and exits 2.
#pragma once

#include <stdexcept>
#include <string>

namespace olbin::simctl {

class SimCtlUsageError : public std::runtime_error {
public:
    explicit SimCtlUsageError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace olbin::simctl
