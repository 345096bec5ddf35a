/*
 * Reads typed values out of one JSON object and throws on the first mismatch, with the field's
 * path at the front of the message. Keyed lookups pass through has(), which notes the key in
 * asked_, and check_no_unknown_keys() compares the object with those notes, so it must be called
 * after the last lookup. The reader keeps a reference to the JSON value, which has to outlive it.
 */
#include "sim/device/SimJsonReader.h"

#include "sim/device/SimDescriptionError.h"

#include <cctype>

namespace olbin::sim {

namespace {

[[noreturn]] void fail_at(const std::string& path, const std::string& message) {
    throw SimDescriptionError(path + ": " + message);
}

std::string range_text(uint64_t min, uint64_t max) {
    return "must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
}

// Parses decimal or 0x-hexadecimal digits; no sign, no spaces, no suffix.
bool parse_integer_text(const std::string& text, uint64_t& out) {
    std::string_view digits = text;
    int base = 10;
    // A bare "0x" is too short for this branch, stays decimal and is refused at the 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    if (digits.empty()) {
        return false;
    }
    uint64_t value = 0;
    for (char c : digits) {
        uint64_t digit = 0;
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = uint64_t(c - '0');
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            digit = uint64_t(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        } else {
            return false;
        }
        // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so
        // far, a last digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / uint64_t(base)) {
            return false;
        }
        value = value * uint64_t(base) + digit;
    }
    out = value;
    return true;
}

} // namespace

uint64_t read_json_integer(const nlohmann::json& value, const std::string& path, uint64_t min,
                           uint64_t max) {
    uint64_t result = 0;
    // is_number_integer() is also true for unsigned values, so this test must come first. The JSON
    // parser stores non-negative integers as unsigned, which leaves the negative ones to the next
    // branch; a fraction, even 2.0, falls through to the last.
    if (value.is_number_unsigned()) {
        result = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        fail_at(path, range_text(min, max) + ", not negative");
    } else if (value.is_string()) {
        if (!parse_integer_text(value.get<std::string>(), result)) {
            fail_at(path, "\"" + value.get<std::string>() +
                              "\" is not a decimal or 0x-hexadecimal integer");
        }
    } else {
        fail_at(path, range_text(min, max));
    }
    if (result < min || result > max) {
        fail_at(path, range_text(min, max) + ", not " + std::to_string(result));
    }
    return result;
}

std::string read_json_string(const nlohmann::json& value, const std::string& path) {
    if (!value.is_string()) {
        fail_at(path, "must be a string");
    }
    return value.get<std::string>();
}

SimJsonReader::SimJsonReader(const nlohmann::json& value, std::string path)
    : value_(value), path_(std::move(path)) {
    if (!value_.is_object()) {
        fail_at(path_, "must be an object");
    }
}

bool SimJsonReader::has(std::string_view key) const {
    // Noted before the lookup and even when the key is absent, so asking about an optional field
    // is enough to make it known.
    asked_.emplace(key);
    return value_.contains(key);
}

std::string SimJsonReader::path_of(std::string_view key) const {
    return path_ + "." + std::string(key);
}

const nlohmann::json& SimJsonReader::required(std::string_view key) const {
    if (!has(key)) {
        fail(key, "is required");
    }
    return value_.find(key).value();
}

uint64_t SimJsonReader::integer(std::string_view key, uint64_t min, uint64_t max) const {
    return read_json_integer(required(key), path_of(key), min, max);
}

uint64_t SimJsonReader::integer_or(std::string_view key, uint64_t fallback, uint64_t min,
                                   uint64_t max) const {
    // The fallback is returned as it is, without a check against min and max.
    return has(key) ? integer(key, min, max) : fallback;
}

std::string SimJsonReader::string_or(std::string_view key, const std::string& fallback) const {
    // A key that is present with the value null counts as present, so it fails the type check and
    // does not yield the fallback.
    return has(key) ? read_json_string(required(key), path_of(key)) : fallback;
}

bool SimJsonReader::boolean_or(std::string_view key, bool fallback) const {
    if (!has(key)) {
        return fallback;
    }
    const nlohmann::json& value = required(key);
    if (!value.is_boolean()) {
        fail(key, "must be true or false");
    }
    return value.get<bool>();
}

void SimJsonReader::check_no_unknown_keys() const {
    // Looks at this object's own keys only; a nested object needs a reader and a check of its own.
    for (const auto& item : value_.items()) {
        if (!asked_.contains(item.key())) {
            fail(item.key(), "is not a known field");
        }
    }
}

void SimJsonReader::fail(std::string_view key, const std::string& message) const {
    fail_at(path_of(key), message);
}

} // namespace olbin::sim
