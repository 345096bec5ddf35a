/*
 * Turns the "faults" JSON object of a simulated device into one ordered rule list plus separate
 * clock, EAP and loader faults. from_json calls read_rule_list for each of the three list keys;
 * that helper reads the target and count common to all rules, then lets a lambda set the action
 * and its own fields. Since the first matching rule decides a request, the order of the three
 * calls matters: error responses outrank short blocks, and those outrank missing answers, whatever
 * order the JSON has them in.
 */
#include "sim/device/SimDeviceFaults.h"

#include "sim/device/SimJsonReader.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace olbin::sim {

namespace {

// Upper limit for the numbers read below, so that casting them to uint32_t cannot cut off bits.
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

constexpr std::array<std::pair<const char*, uint8_t>, 4> kAccessNames = {{
    {"read", kSimAccessRead},
    {"write", kSimAccessWrite},
    {"lock", kSimAccessLock},
    {"any", kSimAccessAny},
}};

// The answers a rule may inject. The JSON spelling comes from to_string, so its text for these
// four has to agree with the names listed in the error message of read_error_response.
constexpr std::array<SimResponse, 4> kErrorResponses = {
    SimResponse::conflict_error,
    SimResponse::data_error,
    SimResponse::type_error,
    SimResponse::address_error,
};

// A missing "access" means every kind of request. The comparison is exact, so "Read" is refused.
// There is no value to return after the loop: fail must not come back.
uint8_t read_access(const SimJsonReader& reader) {
    const std::string name = reader.string_or("access", "any");
    for (const auto& [text, bits] : kAccessNames) {
        if (name == text) {
            return bits;
        }
    }
    reader.fail("access", "must be \"read\", \"write\", \"lock\" or \"any\", not \"" + name + "\"");
}

SimResponse read_error_response(const SimJsonReader& reader) {
    const std::string name = reader.string_or("response", "address_error");
    for (SimResponse response : kErrorResponses) {
        if (name == to_string(response)) {
            return response;
        }
    }
    reader.fail("response", "must be \"address_error\", \"type_error\", \"conflict_error\" or "
                            "\"data_error\", not \"" +
                                name + "\"");
}

// A target is given by at most one of "section" (optionally with "entry"), "register",
// "offset" with "length" or "eap_section" (optionally with "section": "eap"); none of them means
// the whole space. "section": "eap" alone is the whole EAP area.
SimFaultTarget read_target(const SimJsonReader& reader) {
    SimFaultTarget target;
    // Handled first because "section" may accompany "eap_section" here, which the one-of-three
    // check further down does not know about.
    if (reader.has("eap_section") || reader.string_or("section", "") == "eap") {
        if (reader.has("section") && reader.string_or("section", "") != "eap") {
            reader.fail("eap_section", "goes with no \"section\" other than \"eap\"");
        }
        if (reader.has("register") || reader.has("offset") || reader.has("entry")) {
            reader.fail("eap_section", "give only one of \"section\", \"register\", \"offset\" "
                                       "and \"eap_section\"");
        }
        target.kind = SimFaultTarget::Kind::eap_section;
        // The name defaults to the whole area: {"section": "eap"} gives "eap", while
        // {"eap_section": "command"} gives "command".
        target.name = reader.string_or("eap_section", "eap");
        return target;
    }
    const bool section = reader.has("section");
    const bool field = reader.has("register");
    const bool range = reader.has("offset");
    // Counts the forms present: "section" with "offset" adds up to 2 and is refused, while 0 falls
    // through every branch and keeps the default whole_space target.
    if (int(section) + int(field) + int(range) > 1) {
        reader.fail("section", "give only one of \"section\", \"register\" and \"offset\"");
    }
    if (section) {
        // The name is taken as it stands, without checking that the register map has such a
        // section; the same holds for "register" below.
        target.name = read_json_string(reader.required("section"), reader.path_of("section"));
        target.kind = SimFaultTarget::Kind::section;
        // "entry" only narrows a section, so the kind set just above is replaced.
        if (reader.has("entry")) {
            target.kind = SimFaultTarget::Kind::entry;
            target.entry = uint32_t(reader.integer("entry", 0, kMaxU32));
        }
    } else if (field) {
        target.kind = SimFaultTarget::Kind::global_field;
        target.name = read_json_string(reader.required("register"), reader.path_of("register"));
    } else if (range) {
        target.kind = SimFaultTarget::Kind::byte_range;
        target.offset_bytes = uint32_t(reader.integer("offset", 0, kMaxU32));
        // The minimum of 1 keeps a byte range from being empty, as an empty one could match no
        // request.
        target.length_bytes = uint32_t(reader.integer("length", 1, kMaxU32));
    }
    return target;
}

// Unset means the rule never heals. Zero is refused, since a rule that hits no request would have
// no effect.
std::optional<uint32_t> read_count(const SimJsonReader& reader) {
    if (!reader.has("count")) {
        return std::nullopt;
    }
    return uint32_t(reader.integer("count", 1, kMaxU32));
}

// Appends one rule per list element to out.rules, after those already there. An absent key adds
// nothing, and so does an empty list.
template <typename ReadRule>
void read_rule_list(const SimJsonReader& faults, const char* key, SimDeviceFaults& out,
                    ReadRule read_rule) {
    if (!faults.has(key)) {
        return;
    }
    const nlohmann::json& list = faults.required(key);
    if (!list.is_array()) {
        faults.fail(key, "must be a list");
    }
    for (size_t i = 0; i < list.size(); ++i) {
        SimJsonReader reader(list[i], faults.path_of(key) + "[" + std::to_string(i) + "]");
        SimFaultRule rule;
        rule.name = std::string(key) + "[" + std::to_string(i) + "]";
        rule.target = read_target(reader);
        rule.count = read_count(reader);
        read_rule(reader, rule);
        // Runs after read_rule because the keys allowed differ by list, and only then has the
        // reader been asked for all of them.
        reader.check_no_unknown_keys();
        out.rules.push_back(std::move(rule));
    }
}

} // namespace

SimDeviceFaults SimDeviceFaults::from_json(const nlohmann::json& value, const std::string& path) {
    SimJsonReader faults(value, path);
    SimDeviceFaults out;
    read_rule_list(faults, "error_responses", out,
                   [](const SimJsonReader& reader, SimFaultRule& rule) {
                       rule.action = SimFaultAction::error_response;
                       rule.access = read_access(reader);
                       rule.response = read_error_response(reader);
                   });
    read_rule_list(faults, "short_blocks", out,
                   [](const SimJsonReader& reader, SimFaultRule& rule) {
                       rule.action = SimFaultAction::short_block;
                       // Fixed rather than read from "access": a write or lock has no block of
                       // data that could be cut short.
                       rule.access = kSimAccessRead;
                       rule.returned_bytes = uint32_t(reader.integer("returned_bytes", 0, kMaxU32));
                   });
    read_rule_list(faults, "no_answers", out, [](const SimJsonReader& reader, SimFaultRule& rule) {
        rule.action = SimFaultAction::no_answer;
        rule.access = read_access(reader);
    });
    out.lock_never_reported = faults.boolean_or("lock_never_reported", false);
    // Left unset when absent, so EAP commands keep their normal timing.
    if (faults.has("eap_command")) {
        out.eap_command = SimEapCommandFault::from_json(faults.required("eap_command"),
                                                        faults.path_of("eap_command"));
    }
    if (faults.has("loader")) {
        out.loader =
            SimLoaderFault::list_from_json(faults.required("loader"), faults.path_of("loader"));
    }
    faults.check_no_unknown_keys();
    return out;
}

} // namespace olbin::sim
