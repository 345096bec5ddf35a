// The fault of an EAP device's command handshake ("faults.eap_command" of a description): the
// next commands stay busy for `busy` instead of the area's own command time, or for ever.
//
// A plain value, part of SimDeviceFaults; read on the caller's thread while a description is
// parsed.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace olbin::sim {

struct SimEapCommandFault {
    // How long a command stays busy; unset = it never completes.
    std::optional<std::chrono::milliseconds> busy;
    // How many commands the fault holds before it heals; unset = every command.
    std::optional<uint32_t> count;

    // Reads {"busy_ms": N or "never", "count": N}; `path` names it in errors.
    static SimEapCommandFault from_json(const nlohmann::json& value, const std::string& path);
};

} // namespace olbin::sim
