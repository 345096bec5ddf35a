/*
 * Builds checked plain values from parsed JSON: an EAP area's power-up contents and the fault put
 * on its commands. Nested readers and helpers carry the path of their element along, so an error
 * can point at the exact list entry. While reading, most numbers are only held to 32 bits; the
 * area's own bounds are applied afterwards by validate, which can also be called on a description
 * filled in by code. The value is handed back only after the unknown-key checks and validate have
 * passed.
 */
#include "sim/device/SimEapDescription.h"

#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimEapCommandFault.h"
#include "sim/device/SimJsonReader.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace olbin::sim {

namespace {

// The upper bound given to the integer reads below, so that their casts to uint32_t lose nothing.
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();
// A stream entry's names field of the stream block.
constexpr size_t kNamesBytes = 256;

// Hands back a reference into the parsed JSON, not a copy, so it is usable only while that
// document lives. The code relies on fail not returning; otherwise a non-list would reach the
// callers' index loops.
const nlohmann::json& list_at(const SimJsonReader& reader, std::string_view key) {
    const nlohmann::json& list = reader.required(key);
    if (!list.is_array()) {
        reader.fail(key, "must be a list");
    }
    return list;
}

// Takes a bare value and its path instead of a reader and key, because a row of the coefficient
// table is an array element and has no key of its own.
std::vector<uint32_t> words_of(const nlohmann::json& list, const std::string& path) {
    if (!list.is_array()) {
        throw SimDescriptionError(path + ": must be a list of words");
    }
    std::vector<uint32_t> words;
    for (size_t i = 0; i < list.size(); ++i) {
        // The index goes into the path, so a bad sixth word of "eap.standalone" is reported at
        // "eap.standalone[5]".
        words.push_back(
            uint32_t(read_json_integer(list[i], path + "[" + std::to_string(i) + "]", 0, kMaxU32)));
    }
    return words;
}

std::vector<uint32_t> word_list(const SimJsonReader& reader, std::string_view key) {
    return words_of(reader.required(key), reader.path_of(key));
}

// A missing key gives an empty list, not an error, so a `streams` object may name just one
// direction and the other then has no entries.
std::vector<SimEapStreamEntry> stream_entries(const SimJsonReader& reader, std::string_view key) {
    std::vector<SimEapStreamEntry> entries;
    if (!reader.has(key)) {
        return entries;
    }
    const nlohmann::json& list = list_at(reader, key);
    for (size_t i = 0; i < list.size(); ++i) {
        SimJsonReader entry(list[i], reader.path_of(key) + "[" + std::to_string(i) + "]");
        SimEapStreamEntry out;
        // The audio count has no fallback, while midi and ac3_caps become 0 when left out.
        out.audio = uint32_t(entry.integer("audio", 0, kMaxU32));
        out.midi = uint32_t(entry.integer_or("midi", 0, 0, kMaxU32));
        out.ac3_caps = uint32_t(entry.integer_or("ac3_caps", 0, 0, kMaxU32));
        if (entry.has("names")) {
            const nlohmann::json& names = list_at(entry, "names");
            for (size_t n = 0; n < names.size(); ++n) {
                out.names.push_back(read_json_string(names[n], entry.path_of("names") + "[" +
                                                                   std::to_string(n) + "]"));
            }
        }
        entry.check_no_unknown_keys();
        entries.push_back(std::move(out));
    }
    return entries;
}

// Checks that the names can be stored in the fixed names field, where a backslash ends each one. A
// backslash inside a name would split it in two.
void check_names(const SimEapStreamEntry& entry, const std::string& where) {
    size_t bytes = 0;
    for (const std::string& name : entry.names) {
        // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the
        // view would end before it and only the backslash would be looked for.
        if (name.find_first_of(std::string_view("\\\0", 2)) != std::string::npos) {
            throw SimDescriptionError(where + ".names: a name cannot hold a backslash or a NUL");
        }
        // Counts bytes, not characters, plus one for the separator: "Main L" takes 7, and a letter
        // that UTF-8 codes in two bytes counts as two.
        bytes += name.size() + 1;
    }
    // A total of 255 passes and 256 fails, so at least one byte of the field stays free.
    if (bytes >= kNamesBytes) {
        throw SimDescriptionError(where + ".names: the names take " + std::to_string(bytes) +
                                  " bytes with their separators; " +
                                  std::to_string(kNamesBytes - 1) + " fit");
    }
}

} // namespace

// Stops at the first broken bound. Later checks build on earlier ones, so their order matters: the
// per-mode route check, for example, relies on most_routes having been bounded already.
void SimEapDescription::validate() const {
    if (caps_quadlets > kMaxCapsQuadlets) {
        throw SimDescriptionError("eap.caps_quadlets: at most " + std::to_string(kMaxCapsQuadlets));
    }
    if (most_routes > kMaxRoutes) {
        throw SimDescriptionError("eap.most_routes: at most " + std::to_string(kMaxRoutes));
    }
    if (router_kind > 3 || mixer_kind > 3) {
        throw SimDescriptionError("eap: router_kind and mixer_kind take two bits (0 to 3)");
    }
    if (mixer_inputs > kMaxMixerSide || mixer_outputs > kMaxMixerSide) {
        throw SimDescriptionError("eap: mixer_inputs and mixer_outputs are at most " +
                                  std::to_string(kMaxMixerSide));
    }
    // The single limits are tested first, so the sum is formed only from values up to 15 and
    // cannot wrap. Two values of 2^31 would otherwise add up to 0 and pass.
    if (most_tx > 15 || most_rx > 15 || most_tx + most_rx > kMaxStreamEntries) {
        throw SimDescriptionError("eap: most_tx and most_rx take four bits each, and together "
                                  "at most " +
                                  std::to_string(kMaxStreamEntries) + " entries fit a mode");
    }
    // Fewer rows than outputs, and shorter rows than inputs, are accepted. With the default 16
    // outputs and 18 inputs the largest table is 16 rows of 18 values.
    if (coefficients.size() > mixer_outputs) {
        throw SimDescriptionError("eap.coefficients: more rows than mixer_outputs");
    }
    for (size_t o = 0; o < coefficients.size(); ++o) {
        if (coefficients[o].size() > mixer_inputs) {
            throw SimDescriptionError("eap.coefficients[" + std::to_string(o) +
                                      "]: more values than mixer_inputs");
        }
    }
    if (standalone.size() > kMaxWords || app_space_words > kMaxWords) {
        throw SimDescriptionError("eap: standalone and app_space_words hold at most " +
                                  std::to_string(kMaxWords) + " words");
    }
    for (size_t m = 0; m < modes.size(); ++m) {
        const std::string where = "eap.modes[" + std::to_string(m) + "]";
        // Measured against this device's most_routes, which is itself at most kMaxRoutes by now. A
        // list that is present but empty passes and stays distinct from one left out.
        if (modes[m].routes && modes[m].routes->size() > most_routes) {
            throw SimDescriptionError(where + ".routes: more than most_routes");
        }
        if (modes[m].streams) {
            const SimEapStreams& streams = *modes[m].streams;
            if (streams.tx.size() + streams.rx.size() > kMaxStreamEntries) {
                throw SimDescriptionError(where + ".streams: at most " +
                                          std::to_string(kMaxStreamEntries) + " entries");
            }
            for (size_t i = 0; i < streams.tx.size(); ++i) {
                check_names(streams.tx[i], where + ".streams.tx[" + std::to_string(i) + "]");
            }
            for (size_t i = 0; i < streams.rx.size(); ++i) {
                check_names(streams.rx[i], where + ".streams.rx[" + std::to_string(i) + "]");
            }
        }
    }
    // The negative case can only come from a description set up in code, since from_json reads the
    // time from 0 upwards.
    if (command.count() < 0 || command.count() > kMaxCommandMs) {
        throw SimDescriptionError("eap.command_ms: from 0 to " + std::to_string(kMaxCommandMs));
    }
}

// Starts from a default description and passes its current values as fallbacks, so the defaults
// are written once, in the struct.
SimEapDescription SimEapDescription::from_json(const nlohmann::json& value,
                                               const std::string& path) {
    SimJsonReader eap(value, path);
    SimEapDescription out;
    // Read with the wide limit on purpose of order: 17 quadlets get through here and are refused
    // by validate, which knows the bound of 16.
    out.caps_quadlets = uint32_t(eap.integer_or("caps_quadlets", out.caps_quadlets, 0, kMaxU32));
    out.most_routes = uint32_t(eap.integer_or("most_routes", out.most_routes, 0, kMaxU32));
    out.router_kind = uint32_t(eap.integer_or("router_kind", out.router_kind, 0, kMaxU32));
    out.mixer_kind = uint32_t(eap.integer_or("mixer_kind", out.mixer_kind, 0, kMaxU32));
    out.mixer_inputs = uint32_t(eap.integer_or("mixer_inputs", out.mixer_inputs, 0, kMaxU32));
    out.mixer_outputs = uint32_t(eap.integer_or("mixer_outputs", out.mixer_outputs, 0, kMaxU32));
    out.streams = eap.boolean_or("streams", out.streams);
    out.most_tx = uint32_t(eap.integer_or("most_tx", out.most_tx, 0, kMaxU32));
    out.most_rx = uint32_t(eap.integer_or("most_rx", out.most_rx, 0, kMaxU32));
    out.mixer_status = uint32_t(eap.integer_or("mixer_status", 0, 0, kMaxU32));
    if (eap.has("coefficients")) {
        const nlohmann::json& rows = list_at(eap, "coefficients");
        // Rows are read independently and may differ in length; a row may also be empty.
        for (size_t o = 0; o < rows.size(); ++o) {
            out.coefficients.push_back(
                words_of(rows[o], eap.path_of("coefficients") + "[" + std::to_string(o) + "]"));
        }
    }
    // A given list replaces the sixteen default zeros as a whole. It is not padded, so an empty
    // list leaves no words.
    if (eap.has("standalone")) {
        out.standalone = word_list(eap, "standalone");
    }
    out.app_space_words =
        uint32_t(eap.integer_or("app_space_words", out.app_space_words, 0, kMaxU32));
    if (eap.has("modes")) {
        const nlohmann::json& modes = list_at(eap, "modes");
        // Must come before the loop, which indexes the fixed array of three without a check. A
        // shorter list is fine: with two elements the third mode keeps neither routes nor streams.
        if (modes.size() > out.modes.size()) {
            eap.fail("modes", "at most three rate modes (low, mid, high)");
        }
        for (size_t m = 0; m < modes.size(); ++m) {
            SimJsonReader mode(modes[m], eap.path_of("modes") + "[" + std::to_string(m) + "]");
            if (mode.has("routes")) {
                out.modes[m].routes = word_list(mode, "routes");
            }
            if (mode.has("streams")) {
                // An empty `streams` object still sets the optional, giving a configuration with
                // no entries, which differs from leaving the key out. The braces below evaluate in
                // order, so tx is read before rx.
                SimJsonReader streams(mode.required("streams"), mode.path_of("streams"));
                out.modes[m].streams =
                    SimEapStreams{stream_entries(streams, "tx"), stream_entries(streams, "rx")};
                streams.check_no_unknown_keys();
            }
            mode.check_no_unknown_keys();
        }
    }
    out.command = std::chrono::milliseconds(
        eap.integer_or("command_ms", uint64_t(out.command.count()), 0, kMaxCommandMs));
    // Runs after the last read of this object and before validate, so an unknown key is reported
    // ahead of a broken bound.
    eap.check_no_unknown_keys();
    // validate does not know where the description came from, so the caller's path is put in front
    // of its message here.
    try {
        out.validate();
    } catch (const SimDescriptionError& error) {
        throw SimDescriptionError(path + ": " + error.what());
    }
    return out;
}

// The time must be given, either as milliseconds or as the word "never"; the count may be left
// out.
SimEapCommandFault SimEapCommandFault::from_json(const nlohmann::json& value,
                                                 const std::string& path) {
    SimJsonReader fault(value, path);
    SimEapCommandFault out;
    const nlohmann::json& busy = fault.required("busy_ms");
    // "never" leaves busy as the struct initialises it. The type is tested first because
    // get<std::string> throws on a number; another string falls through to the integer read.
    if (!(busy.is_string() && busy.get<std::string>() == "never")) {
        out.busy = std::chrono::milliseconds(read_json_integer(
            busy, fault.path_of("busy_ms"), 0, uint64_t(SimEapDescription::kMaxCommandMs)));
    }
    // When given, the count starts at 1, so a fault that applies zero times cannot be written.
    if (fault.has("count")) {
        out.count = uint32_t(fault.integer("count", 1, kMaxU32));
    }
    fault.check_no_unknown_keys();
    return out;
}

} // namespace olbin::sim
