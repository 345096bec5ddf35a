// Strict reading of one JSON object of a device description: every value is checked for type
// and range, and a key the reader never asked for is an error, so a misspelt field cannot pass
// unnoticed. Errors are SimDescriptionError naming the field's path.
//
// Used only while a description is parsed, on the caller's thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

namespace olbin::sim {

// Integers may be written as JSON numbers or as strings in decimal or "0x" hexadecimal (64-bit
// GUIDs and packed version words read better in hex). Negative and fractional values are
// refused.
uint64_t read_json_integer(const nlohmann::json& value, const std::string& path, uint64_t min,
                           uint64_t max);
std::string read_json_string(const nlohmann::json& value, const std::string& path);

class SimJsonReader {
public:
    // `value` must be a JSON object; `path` names it in messages ("devices[0]").
    SimJsonReader(const nlohmann::json& value, std::string path);

    bool has(std::string_view key) const;
    std::string path_of(std::string_view key) const;

    // The value of a key that must be present.
    const nlohmann::json& required(std::string_view key) const;

    uint64_t integer(std::string_view key, uint64_t min, uint64_t max) const;
    uint64_t integer_or(std::string_view key, uint64_t fallback, uint64_t min, uint64_t max) const;
    std::string string_or(std::string_view key, const std::string& fallback) const;
    bool boolean_or(std::string_view key, bool fallback) const;

    // Throws when the object holds a key that none of the calls above asked for.
    void check_no_unknown_keys() const;

    [[noreturn]] void fail(std::string_view key, const std::string& message) const;

private:
    const nlohmann::json& value_;
    std::string path_;
    mutable std::set<std::string, std::less<>> asked_;
};

} // namespace olbin::sim
