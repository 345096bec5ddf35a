// Fault injection for one simulated device, as one options record: which requests answer with
// an error, come back short or get no answer at all, and whether the clock ever reports lock.
//
// A plain value: part of a SimDeviceDescription ("faults" in the JSON form) and replaceable at
// run time with SimDevice::set_faults. Targets name parts of the register map; SimFaultInjector
// turns them into byte ranges of a concrete device.
#pragma once

#include "sim/device/SimEapCommandFault.h"
#include "sim/device/SimFlashDescription.h"
#include "sim/device/SimResponse.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace olbin::sim {

// Kinds of request a rule applies to, as bits.
enum SimAccess : uint8_t {
    kSimAccessRead = 1,
    kSimAccessWrite = 2,
    kSimAccessLock = 4,
    kSimAccessAny = kSimAccessRead | kSimAccessWrite | kSimAccessLock,
};

// The part of the register space a rule covers. A request matches when any byte of it lies in
// the target.
struct SimFaultTarget {
    enum class Kind {
        whole_space,  // every address of the device
        section,      // `name`: "section_table", "global", "tx", "rx" or "flash_loader"
        entry,        // entry `entry` of section `name` ("tx" or "rx")
        global_field, // `name`: a GLOBAL_SECTION field ("clock_setting", "nickname", ...)
        byte_range,   // `offset_bytes`, `length_bytes` from the start of the space
        eap_section,  // `name`: the EAP area ("eap") or one of its sections ("command", ...)
    };
    Kind kind = Kind::whole_space;
    std::string name;
    uint32_t entry = 0;
    uint32_t offset_bytes = 0;
    uint32_t length_bytes = 0;
};

enum class SimFaultAction {
    error_response, // answer `response` and leave the registers unchanged
    short_block,    // reads only: answer complete with the first `returned_bytes` bytes
    no_answer,      // send nothing; the requester times out; nothing changes
};

struct SimFaultRule {
    SimFaultAction action = SimFaultAction::error_response;
    SimFaultTarget target;
    uint8_t access = kSimAccessAny;
    SimResponse response = SimResponse::address_error;
    uint32_t returned_bytes = 0;
    // How many requests the rule hits before it heals; unset = every request.
    std::optional<uint32_t> count;
    // Where the rule was read, for errors: "no_answers[0]"; empty for a rule built in code.
    std::string name;
};

struct SimDeviceFaults {
    // Checked in order; the first rule that matches a request decides its answer.
    std::vector<SimFaultRule> rules;
    // The clock accepts settings but never reports lock (lock_status stays 0).
    bool lock_never_reported = false;
    // Commands of the EAP area stay busy longer, or for ever.
    std::optional<SimEapCommandFault> eap_command;
    // What flash-loader operations do instead of their work.
    std::vector<SimLoaderFault> loader;

    // Reads the "faults" object of a description; `path` names it in errors.
    static SimDeviceFaults from_json(const nlohmann::json& value, const std::string& path);
};

} // namespace olbin::sim
