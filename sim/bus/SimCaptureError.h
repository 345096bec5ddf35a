// The error a bus capture raises when its file cannot be written: what() names the file and
// the system's reason.
#pragma once

#include <stdexcept>
#include <string>

namespace olbin::sim {

class SimCaptureError : public std::runtime_error {
public:
    explicit SimCaptureError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace olbin::sim
