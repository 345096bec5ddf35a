/*
 * Turns a JSON "streaming" object into a SimStreamOptions and range-checks the result. from_json
 * starts from a default record and gives each nested object its own SimJsonReader, whose path lets
 * an error point at the exact place. Absent keys keep their fallback, and a reader is asked for
 * unknown keys only after its known ones have been read. validate() runs last and needs no JSON,
 * so options built in code can go through the same check; it stops at the first bad member by
 * throwing SimDescriptionError.
 */
#include "sim/device/SimStreamOptions.h"

#include "sim/audio/SimLoopback.h"
#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimJsonReader.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace olbin::sim {

namespace {

// Upper bound for counts that are read as 64-bit integers and then cast to uint32_t, so the cast
// cannot cut them.
constexpr uint64_t kMaxU32 = UINT32_MAX;
// A day of uptime: later times are surely a mistake.
constexpr uint64_t kMaxAtUs = 86400ull * 1000000;
// A SYT names a time within 16 cycles, so a signed lead is unambiguous only within half of that.
// With 3072 ticks a cycle the limit is 24576 either way.
constexpr int64_t kSytWindowLimitTicks = 8 * ieee1394::kTicksPerCycle;

// For checks with no reader to supply the path: validate() passes member names, from_json a full
// path.
[[noreturn]] void fail(const std::string& path, const std::string& message) {
    throw SimDescriptionError(path + ": " + message);
}

// A bound as a person writes it: "-1000", "0.5".
std::string bound_text(double value) {
    // %g prints six significant digits at most, so even a text like "-1.23457e-308" fits with room
    // to spare.
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// `unit` follows the range in a message ("from -1000 to 1000 ppm").
double read_number(const SimJsonReader& reader, std::string_view key, double fallback, double min,
                   double max, std::string_view unit = {}) {
    // The fallback is returned as it is, without a check against min and max.
    if (!reader.has(key)) {
        return fallback;
    }
    const nlohmann::json& value = reader.required(key);
    // The type test comes first because get<double>() throws the JSON library's own exception on a
    // string. The finite test is needed as well: NaN compares false with both bounds and would
    // pass them.
    if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < min ||
        value.get<double>() > max) {
        reader.fail(key,
                    "must be a number from " + bound_text(min) + " to " + bound_text(max) +
                        (unit.empty() ? "" : " " + std::string(unit)));
    }
    return value.get<double>();
}

// Reads a tick count that may be negative. Integers only: 5.0 is a float to the JSON library and
// is refused. Without the unsigned branch, 18446744073709551615 would read as -1 and be accepted.
int32_t read_signed_ticks(const SimJsonReader& reader, std::string_view key, int32_t fallback) {
    if (!reader.has(key)) {
        return fallback;
    }
    const nlohmann::json& value = reader.required(key);
    // JSON parses a number without a sign as unsigned: read as signed, the largest would wrap
    // round to small negative ones.
    const bool in_range = value.is_number_unsigned()
                              ? value.get<uint64_t>() <= uint64_t(kSytWindowLimitTicks)
                              : value.is_number_integer() &&
                                    value.get<int64_t>() >= -kSytWindowLimitTicks &&
                                    value.get<int64_t>() <= kSytWindowLimitTicks;
    if (!in_range) {
        reader.fail(key, "must be an integer from " + std::to_string(-kSytWindowLimitTicks) +
                             " to " + std::to_string(kSytWindowLimitTicks));
    }
    // The range check above keeps the value within 24576 of zero, so narrowing to 32 bits loses
    // nothing.
    return static_cast<int32_t>(value.get<int64_t>());
}

// Reads the list under `key` (absent = empty), one object per rule.
template <class Rule, class ReadRule>
std::vector<Rule> read_rules(const SimJsonReader& reader, std::string_view key, ReadRule read) {
    std::vector<Rule> rules;
    if (!reader.has(key)) {
        return rules;
    }
    const nlohmann::json& list = reader.required(key);
    if (!list.is_array()) {
        reader.fail(key, "must be a list");
    }
    for (size_t i = 0; i < list.size(); ++i) {
        // The index becomes part of the path, so an error in the third drop rule names
        // "dropped_packets[2]".
        SimJsonReader item(list[i], reader.path_of(key) + "[" + std::to_string(i) + "]");
        rules.push_back(read(item));
        item.check_no_unknown_keys();
    }
    return rules;
}

// Reads one element of the "transmitters" list. The reader is the item of the enclosing read_rules
// call, which checks it for unknown keys afterwards, so that is not done here. In each rule
// `at_us` is required, while the count defaults to 1.
SimTransmitFaults read_transmit_faults(const SimJsonReader& reader) {
    SimTransmitFaults faults;
    faults.dropped_packets = read_rules<SimPacketDrop>(reader, "dropped_packets", [](auto& r) {
        return SimPacketDrop{r.integer("at_us", 0, kMaxAtUs),
                             uint32_t(r.integer_or("packets", 1, 1, kMaxU32))};
    });
    faults.dbc_gaps = read_rules<SimDbcGap>(reader, "dbc_gaps", [](auto& r) {
        return SimDbcGap{r.integer("at_us", 0, kMaxAtUs),
                         uint32_t(r.integer_or("blocks", 1, 1, 255))};
    });
    faults.skipped_cycles = read_rules<SimCycleSkip>(reader, "skipped_cycles", [](auto& r) {
        return SimCycleSkip{r.integer("at_us", 0, kMaxAtUs),
                            uint32_t(r.integer_or("cycles", 1, 1, kMaxU32))};
    });
    faults.drop_probability = read_number(reader, "drop_probability", 0.0, 0.0, 1.0);
    return faults;
}

} // namespace

// The exact comparison with 0.0 works because that is the stored default, not a computed value.
bool SimTransmitFaults::empty() const {
    return dropped_packets.empty() && dbc_gaps.empty() && skipped_cycles.empty() &&
           drop_probability == 0.0;
}

void SimStreamOptions::validate() const {
    // NaN needs the finite test, since fabs(NaN) > limit is false.
    if (!std::isfinite(clock.ppm_offset) || std::fabs(clock.ppm_offset) > kMaxPpmOffset) {
        fail("clock.ppm_offset", "must lie within +-" + std::to_string(int(kMaxPpmOffset)));
    }
    if (clock.jitter_ns > kMaxJitterNs) {
        fail("clock.jitter_ns", "must be at most " + std::to_string(kMaxJitterNs));
    }
    // Three to seven cycles, 9216 to 21504 ticks; the default of 9216 sits exactly on the lower
    // limit.
    if (transfer_delay_ticks < kMinTransferDelayTicks ||
        transfer_delay_ticks > kMaxTransferDelayTicks) {
        fail("transfer_delay_ticks", "must be from " + std::to_string(kMinTransferDelayTicks) +
                                         " to " + std::to_string(kMaxTransferDelayTicks));
    }
    if (receive.syt_lead_min_ticks >= receive.syt_lead_max_ticks) {
        fail("receive", "syt_lead_min_ticks must be below syt_lead_max_ticks");
    }
    // Checked even while the loopback is disabled.
    if (loopback.delay_frames > SimLoopback::kMaxDelayFrames) {
        fail("loopback.delay_frames",
             "must be at most " + std::to_string(SimLoopback::kMaxDelayFrames));
    }
    for (size_t i = 0; i < lost_host_packets.size(); ++i) {
        for (const SimPacketDrop& loss : lost_host_packets[i]) {
            if (loss.packets == 0) {
                fail("lost_host_packets[" + std::to_string(i) + "]", "packets must be at least 1");
            }
        }
    }
    for (size_t i = 0; i < transmit_faults.size(); ++i) {
        const std::string path = "transmit_faults[" + std::to_string(i) + "]";
        const double p = transmit_faults[i].drop_probability;
        // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
        // refused too.
        if (!(p >= 0.0 && p <= 1.0)) {
            fail(path + ".drop_probability", "must be from 0 to 1");
        }
        for (const SimDbcGap& gap : transmit_faults[i].dbc_gaps) {
            // The DBC counts modulo 256: a multiple of 256 would leave no gap.
            if (gap.blocks == 0 || gap.blocks > 255) {
                fail(path + ".dbc_gaps", "blocks must be from 1 to 255");
            }
        }
    }
}

SimStreamOptions SimStreamOptions::from_json(const nlohmann::json& value, const std::string& path) {
    SimJsonReader reader(value, path);
    SimStreamOptions options;
    if (reader.has("clock")) {
        SimJsonReader clock(reader.required("clock"), reader.path_of("clock"));
        options.clock.ppm_offset =
            read_number(clock, "ppm_offset", 0.0, -kMaxPpmOffset, kMaxPpmOffset, "ppm");
        options.clock.jitter_ns = uint32_t(clock.integer_or("jitter_ns", 0, 0, kMaxJitterNs));
        options.clock.seed = clock.integer_or("seed", 1, 0, UINT64_MAX);
        clock.check_no_unknown_keys();
    }
    // The fallback is the record's own default, so the header stays the one place that sets it.
    options.transfer_delay_ticks =
        uint32_t(reader.integer_or("transfer_delay_ticks", options.transfer_delay_ticks,
                                   kMinTransferDelayTicks, kMaxTransferDelayTicks));
    if (reader.has("receive")) {
        SimJsonReader receive(reader.required("receive"), reader.path_of("receive"));
        options.receive.syt_lead_min_ticks =
            read_signed_ticks(receive, "syt_lead_min_ticks", options.receive.syt_lead_min_ticks);
        options.receive.syt_lead_max_ticks =
            read_signed_ticks(receive, "syt_lead_max_ticks", options.receive.syt_lead_max_ticks);
        receive.check_no_unknown_keys();
        // Checked after both reads because either bound may be a default: a minimum of 20000 given
        // alone fails against the default maximum of 12288. validate() tests the same rule, but
        // here the message carries the full path.
        if (options.receive.syt_lead_min_ticks >= options.receive.syt_lead_max_ticks) {
            fail(reader.path_of("receive"), "syt_lead_min_ticks must be below syt_lead_max_ticks");
        }
    }
    // The position in the list is the transmitter entry, so an entry without faults needs an empty
    // object: [{}, {"drop_probability": 0.1}] affects the second one only.
    options.transmit_faults = read_rules<SimTransmitFaults>(
        reader, "transmitters", [](auto& r) { return read_transmit_faults(r); });
    options.seed = reader.integer_or("seed", 1, 0, UINT64_MAX);
    options.midi_loopback = reader.boolean_or("midi_loopback", false);
    // The object's presence is the switch: an empty "loopback": {} enables it with a delay of 0
    // frames.
    if (reader.has("loopback")) {
        SimJsonReader loopback(reader.required("loopback"), reader.path_of("loopback"));
        options.loopback.enabled = true;
        options.loopback.delay_frames = uint32_t(
            loopback.integer_or("delay_frames", 0, 0, SimLoopback::kMaxDelayFrames));
        loopback.check_no_unknown_keys();
    }
    // Two nested lists: each receiver object holds its own "lost_packets". The inner read_rules
    // checks the keys of each rule, the outer one those of the receiver object.
    options.lost_host_packets = read_rules<std::vector<SimPacketDrop>>(
        reader, "receivers", [](auto& r) {
            return read_rules<SimPacketDrop>(r, "lost_packets", [](auto& rule) {
                return SimPacketDrop{rule.integer("at_us", 0, kMaxAtUs),
                                     uint32_t(rule.integer_or("packets", 1, 1, kMaxU32))};
            });
        });
    reader.check_no_unknown_keys();
    options.validate();
    return options;
}

} // namespace olbin::sim
