// The one error a device description (or a fault record) raises when it is malformed.
#pragma once

#include <stdexcept>
#include <string>

namespace olbin::sim {

// what() names the offending field by its path in the description ("devices[1].receivers[0].
// names[3]: ...") or, for a description built in code, by its member name.
class SimDescriptionError : public std::runtime_error {
public:
    explicit SimDescriptionError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace olbin::sim
