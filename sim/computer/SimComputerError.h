// The error a simulated computer raises when it cannot be built or cannot do what it was asked:
// the driver module does not load, a controller does not start, a device or controller that
// does not exist, the driver's work loop does not answer.
#pragma once

#include <stdexcept>
#include <string>

namespace olbin::sim {

class SimComputerError : public std::runtime_error {
public:
    explicit SimComputerError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace olbin::sim
