/*
 * Turns one command line into a single EAP action on a device found by GUID. eap_command checks
 * the words against a table of operations and converts the numbers or the stream file into blocks
 * first; just then does it start the model, look up the device and make one device call, or print
 * a JSON report when no operation is named. Reading and printing of stream blocks mirror each
 * other: both keep the tx entries first with the rx entries right behind, and both treat a
 * backslash as the end of a name. Model exceptions leave as SimCtlError, while wrong arguments
 * leave as SimCtlUsageError.
 */
#include "sim/simctl/SimCtlEap.h"

#include "sim/simctl/SimCtlDriver.h"
#include "sim/simctl/SimCtlModel.h"
#include "sim/simctl/SimCtlUsage.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace olbin::simctl {

using namespace pelm::vorl;

namespace {

using Arguments = std::span<const std::string_view>;

// Base 0 picks hex or decimal by the prefix, while base 16 takes hex with or without it. "0x1F"
// gives 31 under both; "1F" gives 31 under base 16 but is refused under base 0, since the decimal
// scan stops at the F.
uint64_t parse(std::string_view text, const char* what, int base = 0, uint64_t max = UINT32_MAX) {
    if (base == 0) {
        base = text.starts_with("0x") || text.starts_with("0X") ? 16 : 10;
    }
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) {
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    // The scan must end exactly at the end of the text, so "12z" and a bare "0x" are refused. The
    // limit also protects the callers' casts to uint32_t, which would otherwise drop high bits
    // silently.
    if (text.empty() || error != std::errc() || stop != end || value > max) {
        throw SimCtlUsageError(std::string(what) + " must be a number" +
                               (base == 16 ? " in hex" : "") + " up to " + std::to_string(max) +
                               ", not \"" + std::string(text) + "\"");
    }
    return value;
}

// The format must take exactly one unsigned value. The longest text the callers here ask for is
// "0x" with 8 digits, which fits the buffer with its NUL.
std::string hex(const char* format, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A backslash ends a name, so "A\B\" gives A and B with no empty third name, while two backslashes
// in a row do give an empty name. strnlen keeps the scan inside the field even when it holds no
// NUL.
std::vector<std::string> split_names(const char (&names)[256]) {
    const std::string text(names, strnlen(names, sizeof names));
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\\', start);
        out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        // The last name may lack its backslash. Without this exit, npos + 1 would wrap to 0 and
        // the loop would start over from the first name.
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

// Splits the audio counts by direction and also lists every entry in full. With tx 2 and rx 1,
// entries 0 and 1 go to the tx list and entry 2 to the rx list.
nlohmann::ordered_json streams_json(const EAP_STREAM_BLOCK& block) {
    nlohmann::ordered_json tx = nlohmann::ordered_json::array();
    nlohmann::ordered_json rx = nlohmann::ordered_json::array();
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    // The counts are data from the device, so they are capped here to keep the index below the
    // most entries a block may have.
    const uint32_t count = std::min(block.tx + block.rx, kEAP_MAX_TX + kEAP_MAX_RX);
    for (uint32_t i = 0; i < count; ++i) {
        const EAP_STREAM_ENTRY& entry = block.entries[i];
        (i < block.tx ? tx : rx).push_back(entry.audio);
        entries.push_back({{"audio", entry.audio},
                           {"midi", entry.midi},
                           {"names", split_names(entry.names)},
                           {"ac3_caps", entry.ac3_caps}});
    }
    return {{"tx", std::move(tx)}, {"rx", std::move(rx)}, {"entries", std::move(entries)}};
}

// Reports from the members and size getters of the device object; no write call is made here. The
// ordered JSON type keeps the keys in the order written below.
void show(eap_device& device, std::ostream& out) {
    // The names are matched to the section table by position alone, so their order and number must
    // follow eap_sections and kSectionCount.
    static constexpr const char* kSectionNames[] = {"capability",     "command",     "mixer",
                                                    "peak",           "new_routing", "new_streams",
                                                    "current_config", "standalone",  "application"};
    nlohmann::ordered_json sections = nlohmann::ordered_json::array();
    for (uint32_t s = 0; s < eap_device::kSectionCount; ++s) {
        sections.push_back({{"name", kSectionNames[s]},
                            {"offset", device.eap_sections[s].offset},
                            {"size", device.eap_sections[s].size}});
    }
    const EAP_CAPS& caps = device.m_eap_caps;
    nlohmann::ordered_json coefficients = nlohmann::ordered_json::array();
    const uint32_t inputs = device.mixer_inputs();
    // The cache is read only when the whole matrix fits into it; otherwise the coefficient list
    // stays empty. Each output is one row of `inputs` words: with 18 inputs, output 2 covers words
    // 36 to 53.
    if (inputs * device.mixer_outputs() <= kEAP_MAX_COEFFICIENTS) {
        for (uint32_t o = 0; o < device.mixer_outputs(); ++o) {
            coefficients.push_back(std::vector<uint32_t>(device.m_coefficients + o * inputs,
                                                         device.m_coefficients + (o + 1) * inputs));
        }
    }
    nlohmann::ordered_json modes = nlohmann::ordered_json::array();
    for (const eap_device::mode_record& mode : device.m_modes) {
        nlohmann::ordered_json routes = nlohmann::ordered_json::array();
        // The stored count is capped so that a bad value cannot carry the loop past
        // kEAP_MAX_ROUTES.
        for (uint32_t r = 0; r < std::min(mode.router.count, kEAP_MAX_ROUTES); ++r) {
            routes.push_back(hex("%04x", mode.router.routes[r]));
        }
        modes.push_back({{"routes", std::move(routes)}, {"streams", streams_json(mode.streams)}});
    }
    std::vector<uint32_t> application;
    // A device without an application space is reported with an empty list rather than by reading
    // through null.
    if (device.m_app_space != nullptr) {
        application.assign(device.m_app_space.get(),
                           device.m_app_space.get() + device.app_space_words());
    }
    const nlohmann::ordered_json report = {
        {"guid", hex("%08x", uint32_t(device.guid() >> 32)) + hex("%08x", uint32_t(device.guid()))},
        {"supported", device.m_supported},
        {"caps",
         {{"router", hex("0x%08x", caps.router)},
          {"mixer", hex("0x%08x", caps.mixer)},
          {"general", hex("0x%08x", caps.general)},
          {"reserved", hex("0x%08x", caps.reserved)},
          {"router_kind", caps.router & 0x3},
          {"most_routes", device.most_routes()},
          {"mixer_kind", caps.mixer & 0x3},
          {"mixer_inputs", device.mixer_inputs()},
          {"mixer_outputs", device.mixer_outputs()},
          {"streams", (caps.general & 0x1) != 0},
          {"most_tx", device.most_tx()},
          {"most_rx", device.most_rx()}}},
        {"sections", std::move(sections)},
        {"mixer_status", device.m_mixer_status},
        {"coefficients", std::move(coefficients)},
        {"modes", std::move(modes)},
        {"standalone", std::vector<uint32_t>(device.m_standalone,
                                             device.m_standalone + device.standalone_words())},
        {"application", std::move(application)},
    };
    out << report.dump(2) << "\n";
}

// The stream block of a file: {"tx": [ENTRY...], "rx": [ENTRY...]}.
EAP_STREAM_BLOCK read_stream_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw SimCtlError("cannot read the stream file " + path);
    }
    // With exceptions turned off, malformed JSON becomes a discarded value. That is no object
    // either, so it ends in the same message as JSON of the wrong kind.
    const nlohmann::json json = nlohmann::json::parse(file, nullptr, false);
    // Throws on every call, so the code after a failed check below can rely on the check having
    // held.
    const auto fail = [&path](const std::string& why) -> void {
        throw SimCtlError("stream file " + path + ": " + why);
    };
    if (!json.is_object()) {
        fail("must be a JSON object {\"tx\": [...], \"rx\": [...]}");
    }
    // Starting from zero means that fields a file leaves out are sent as 0, and that the names
    // text is followed by a NUL.
    EAP_STREAM_BLOCK block = {};
    // Runs on across both lists, so with 2 tx entries the first rx entry lands in entries[2],
    // where streams_json looks for it. The size limit on each list keeps it below kEAP_MAX_TX +
    // kEAP_MAX_RX.
    uint32_t next = 0;
    for (const char* key : {"tx", "rx"}) {
        const nlohmann::json empty = nlohmann::json::array();
        // A missing key counts as an empty list, so a file may describe one direction only.
        const nlohmann::json& list = json.contains(key) ? json[key] : empty;
        const uint32_t most = std::string_view(key) == "tx" ? kEAP_MAX_TX : kEAP_MAX_RX;
        if (!list.is_array() || list.size() > most) {
            fail(std::string(key) + " must be a list of at most " + std::to_string(most) +
                 " entries");
        }
        (std::string_view(key) == "tx" ? block.tx : block.rx) = uint32_t(list.size());
        for (const nlohmann::json& item : list) {
            EAP_STREAM_ENTRY& entry = block.entries[next++];
            if (!item.is_object()) {
                fail("an entry must be an object");
            }
            for (const auto& [field, value] : item.items()) {
                if (field == "names") {
                    std::string text;
                    if (!value.is_array()) {
                        fail("names must be a list of texts");
                    }
                    for (const nlohmann::json& name : value) {
                        // A backslash would split the name in two and a NUL would cut off all
                        // names after it. The explicit length 2 is needed because the NUL would
                        // otherwise end the search set itself.
                        if (!name.is_string() ||
                            name.get<std::string>().find_first_of(std::string_view("\\\0", 2)) !=
                                std::string::npos) {
                            fail("a name must be a text without backslash or NUL");
                        }
                        text += name.get<std::string>() + "\\";
                    }
                    // The backslash after each name counts too: "A" and "B" take 4 bytes. Refusing
                    // a text as long as the field leaves at least one zero byte at its end.
                    if (text.size() >= sizeof entry.names) {
                        fail("the names take more than 255 bytes");
                    }
                    std::memcpy(entry.names, text.data(), text.size());
                    continue;
                }
                uint32_t* target = field == "audio"      ? &entry.audio
                                   : field == "midi"     ? &entry.midi
                                   : field == "ac3_caps" ? &entry.ac3_caps
                                                         : nullptr;
                if (target == nullptr) {
                    fail("unknown entry field \"" + field + "\"");
                }
                // Negative numbers, fractions and texts are all refused here, so the narrowing
                // below loses nothing.
                if (!value.is_number_unsigned() || value.get<uint64_t>() > UINT32_MAX) {
                    fail(field + " must be a number from 0 to 4294967295");
                }
                *target = value.get<uint32_t>();
            }
        }
    }
    // Catches misspelt keys: a file with "TX" would otherwise pass as one with no tx entries.
    for (const auto& [key, value] : json.items()) {
        if (key != "tx" && key != "rx") {
            fail("unknown field \"" + key + "\"");
        }
    }
    return block;
}

// argument_count is the exact number of words after the operation's name, or the least number when
// `more` is set.
struct Operation {
    std::string_view name;
    std::string_view arguments;
    size_t argument_count;
    bool more;
};

// The code below indexes the words without further checks and relies on these counts. The router
// needs only MODES, so a command with no routes is valid and writes a count of 0.
constexpr Operation kOperations[] = {
    {"mixer", "OUTPUT INPUT VALUE...", 3, true},
    {"router", "MODES ROUTE...", 1, true},
    {"streams", "MODES FILE", 2, false},
    {"peaks", "START COUNT", 2, false},
    {"status", "", 0, false},
    {"store", "", 0, false},
};

} // namespace

// The caller must pass at least the GUID, since args[0] is read unchecked. An empty `op` later
// stands for the plain report.
void eap_command(Arguments args, std::ostream& out) {
    const uint64_t guid = parse(args[0], "GUID", 16, UINT64_MAX);
    const Arguments rest = args.subspan(1);
    std::string_view op;
    Arguments values;
    if (!rest.empty()) {
        op = rest[0];
        values = rest.subspan(1);
        const Operation* found = nullptr;
        for (const Operation& operation : kOperations) {
            found = operation.name == op ? &operation : found;
        }
        if (found == nullptr) {
            throw SimCtlUsageError("eap: unknown operation \"" + std::string(op) +
                                   "\" (mixer, router, streams, peaks, status, store)");
        }
        if (values.size() < found->argument_count ||
            (!found->more && values.size() != found->argument_count)) {
            throw SimCtlUsageError("eap GUID " + std::string(op) + " takes " +
                                   (found->arguments.empty() ? std::string("no arguments")
                                                             : std::string(found->arguments)));
        }
    }

    // Every argument is checked before the model starts, so a wrong one sends nothing.
    std::vector<uint32_t> numbers;
    EAP_ROUTER_BLOCK router = {};
    EAP_STREAM_BLOCK streams = {};
    // The words keep their command-line order: numbers[0] is the output, numbers[1] the input and
    // the values start at numbers[2].
    if (op == "mixer") {
        for (const std::string_view value : values) {
            numbers.push_back(uint32_t(parse(value, "OUTPUT, INPUT and VALUE")));
        }
    } else if (op == "peaks") {
        // No router has more routes than its 16-bit count.
        numbers.push_back(uint32_t(parse(values[0], "START", 0, 0xFFFF)));
        numbers.push_back(uint32_t(parse(values[1], "COUNT", 0, 0xFFFF)));
    } else if (op == "router") {
        numbers.push_back(uint32_t(parse(values[0], "MODES")));
        // The table guarantees the MODES word, so the subtraction cannot wrap. This limit has to
        // come before the loop, which writes into the fixed routes array.
        if (values.size() - 1 > kEAP_MAX_ROUTES) {
            throw SimCtlUsageError("eap router takes at most 256 routes");
        }
        router.count = uint32_t(values.size() - 1);
        for (size_t i = 1; i < values.size(); ++i) {
            router.routes[i - 1] = uint32_t(parse(values[i], "ROUTE", 16));
        }
    } else if (op == "streams") {
        numbers.push_back(uint32_t(parse(values[0], "MODES")));
        streams = read_stream_file(std::string(values[1]));
    }

    try {
        SimCtlModel model;
        // Declared after the model, so the reference is released before the model is torn down,
        // also when an exception passes.
        reference<eap_device> device = model.device(guid);
        if (op.empty()) {
            show(*device, out);
        } else if (op == "mixer") {
            // writeMixer takes the input before the output, the reverse of the command line. The
            // table demands three words, so at least one value follows the first two.
            device->writeMixer(numbers[1], numbers[0], numbers.data() + 2,
                               uint32_t(numbers.size() - 2));
        } else if (op == "router") {
            device->writeRouter(&router.count, numbers[0]);
        } else if (op == "streams") {
            device->writeStreamConfig(&streams.tx, numbers[0]);
        } else if (op == "peaks") {
            // The list is sized and zeroed beforehand, so a COUNT of 0 prints "[]" and levels that
            // the call leaves untouched print as 0.
            std::vector<int> peaks(numbers[1], 0);
            device->readPeaks(numbers[0], peaks.data(), numbers[1]);
            out << nlohmann::json(peaks).dump() << "\n";
        } else if (op == "status") {
            out << device->readMixerStatus() << "\n";
        } else if (op == "store") {
            device->storeToFlash(true);
        }
    } catch (const pelm::exception::base& e) {
        throw SimCtlError(e.m_description);
    }
}

} // namespace olbin::simctl
