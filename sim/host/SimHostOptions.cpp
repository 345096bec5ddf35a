/*
 * Turns the arguments of olbin-simhost into a filled SimHostOptions, or throws a
 * SimHostOptionError with a one-line message. parse_simhost_options walks the arguments once,
 * looks each name up in kOptions and lets that row's function convert and store the value, with
 * the small parsers above the table doing the conversion. Rules that span several options wait for
 * check_complete after the walk, so the order of options on the command line does not matter.
 * simhost_usage prints its list from the same constant table, so parsing and help share one set of
 * names.
 */
#include "sim/host/SimHostOptions.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>

namespace olbin::sim {

namespace {

using Apply = void (*)(SimHostOptions& options, std::string_view name, std::string_view value);

// One row of the table. The name keeps its leading dashes because it is compared with the whole
// argument. An empty value_name makes the parser refuse a value, and apply then gets an empty one.
// apply receives the name only to put it in its messages, and it rejects a bad value by throwing.
struct OptionSpec {
    std::string_view name;
    // Empty for a flag.
    std::string_view value_name;
    std::string_view help;
    Apply apply;
    // May be given more than once.
    bool repeatable = false;
};

// A number of seconds: decimal, not negative, at most kMaxSeconds; as nanoseconds.
kernel::Nanos parse_seconds(std::string_view name, std::string_view text) {
    double seconds = 0;
    const char* end = text.data() + text.size();
    // The fixed format stops at an exponent, so "1e3" leaves `stop` short of `end` and is refused;
    // a trailing unit as in "5s" fails the same way.
    const auto [stop, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    // from_chars also accepts "inf" and "nan". NaN is neither below 0 nor above the limit, so the
    // two range comparisons alone would let it through to llround.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(seconds) ||
        seconds < 0 || seconds > SimHostOptions::kMaxSeconds) {
        throw SimHostOptionError(std::string(name) + " takes seconds from 0 to " +
                                 std::to_string(int(SimHostOptions::kMaxSeconds)) + ", not \"" +
                                 std::string(text) + "\"");
    }
    // Rounds because many decimal fractions have no exact double, and truncation could lose a
    // nanosecond. "1.5" gives 1500000000; the limit of 86400 s gives 8.64e13, far inside 64 bits.
    return kernel::Nanos(std::llround(seconds * 1e9));
}

// An unsigned number, decimal or 0x hex, at most `max`.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
    int base = 10;
    // from_chars takes no 0x prefix, even in base 16: it would read the 0 and stop at the x. A
    // bare "0x" is empty after the removal and is refused.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    // For an unsigned type a minus sign is no match, and a number beyond 64 bits comes back as an
    // out-of-range error, so neither wraps round into an accepted value.
    if (text.empty() || error != std::errc() || stop != end || value > max) {
        return std::nullopt;
    }
    return value;
}

// SECONDS:OPERATION=VALUE; the master takes a GUID or "none", the others a 32-bit index.
SimControlAction parse_control(std::string_view name, std::string_view text) {
    const std::string usage = std::string(name) +
                              " takes SECONDS:OPERATION=VALUE with OPERATION rate, sync, master "
                              "or opmode, not \"" +
                              std::string(text) + "\"";
    const size_t colon = text.find(':');
    // Searching from the colon on keeps `equals` behind it; otherwise the length of the operation
    // name below could wrap below zero. "2.5:rate=3" has its colon at 3 and its '=' at 8, which
    // gives "2.5", "rate" and "3".
    const size_t equals = text.find('=', colon == std::string_view::npos ? 0 : colon);
    if (colon == std::string_view::npos || equals == std::string_view::npos) {
        throw SimHostOptionError(usage);
    }
    SimControlAction action;
    // A bad time throws from here with the message about seconds, before the operation is looked
    // at.
    action.at = parse_seconds(name, text.substr(0, colon));
    const std::optional<SimDriverOperation> operation =
        operation_named(text.substr(colon + 1, equals - colon - 1));
    if (!operation.has_value()) {
        throw SimHostOptionError(usage);
    }
    action.operation = *operation;
    const std::string_view value = text.substr(equals + 1);
    const bool master = *operation == SimDriverOperation::master;
    // 16 hex digits are a GUID as the reports and olbin-simctl print it.
    const bool guid_digits =
        master && value.size() == 16 &&
        value.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    // The order of the cases matters: sixteen hex digits are read as hex even when all of them are
    // decimal digits, so 0000000000000010 is 16, not 10. "none" becomes UINT64_MAX, the same value
    // as sixteen f digits. Only the master may use all 64 bits; for the other operations
    // 4294967296 is already refused.
    const std::optional<uint64_t> number =
        master && value == "none" ? UINT64_MAX
        : guid_digits             ? parse_unsigned("0x" + std::string(value), UINT64_MAX)
                                  : parse_unsigned(value, master ? UINT64_MAX : UINT32_MAX);
    if (!number.has_value()) {
        throw SimHostOptionError(std::string(name) + " " + std::string(operation_name(*operation)) +
                                 (master ? " takes a GUID (16 hex digits, 0x hex or decimal) or "
                                           "none"
                                         : " takes an index from 0 to 4294967295") +
                                 ", not \"" + std::string(value) + "\"");
    }
    action.value = *number;
    return action;
}

// drop-host-packet@SECONDS, the one fault the command line injects.
kernel::Nanos parse_fault(std::string_view name, std::string_view text) {
    constexpr std::string_view kDropHostPacket = "drop-host-packet@";
    if (!text.starts_with(kDropHostPacket)) {
        throw SimHostOptionError(std::string(name) + " takes drop-host-packet@SECONDS, not \"" +
                                 std::string(text) + "\"");
    }
    // Nothing after the '@' is an error too, since parse_seconds refuses an empty text.
    return parse_seconds(name, text.substr(kDropHostPacket.size()));
}

// The lambdas capture nothing and so convert to plain function pointers, which lets the table be
// constexpr. Rows appear in the help in this order. Names must be unique, because find_option
// returns the first match.
constexpr OptionSpec kOptions[] = {
    {"--config", "FILE", "the simulated computer: devices and controllers (sim/configs/*.json)",
     [](SimHostOptions& o, std::string_view, std::string_view v) { o.config_path = v; }},
    {"--virtual", "", "run in virtual time, as fast as it computes, instead of wall time",
     [](SimHostOptions& o, std::string_view, std::string_view) { o.virtual_time = true; }},
    {"--run-for", "SECONDS", "run this long, then stop",
     [](SimHostOptions& o, std::string_view n, std::string_view v) {
         o.run_for = parse_seconds(n, v);
     }},
    {"--bus-reset-at", "SECONDS", "reset every FireWire bus at this time of the run",
     [](SimHostOptions& o, std::string_view n, std::string_view v) {
         o.bus_reset_at = parse_seconds(n, v);
     }},
    {"--at", "SECONDS:OPERATION=VALUE",
     "call the driver's control operation rate, sync, master or opmode at this time of the run "
     "(repeatable)",
     [](SimHostOptions& o, std::string_view n, std::string_view v) {
         // Appends, as a repeatable option must; the order kept here later decides between actions
         // with equal times.
         o.at.push_back(parse_control(n, v));
     },
     true},
    {"--capture", "FILE.pcapng",
     "write every isochronous packet of the run into this pcapng file (see sim/README.md)",
     [](SimHostOptions& o, std::string_view n, std::string_view v) {
         // In SimHostOptions an empty path stands for no capture, so "--capture=" would otherwise
         // drop the request silently.
         if (v.empty()) {
             throw SimHostOptionError(std::string(n) + " needs a file name");
         }
         o.capture_path = v;
     }},
    {"--loopback", "", "every device sends the audio and MIDI it receives back on its transmitters",
     [](SimHostOptions& o, std::string_view, std::string_view) { o.loopback = true; }},
    {"--loopback-delay", "FRAMES", "... this many frames later (default 0, at most 65536)",
     [](SimHostOptions& o, std::string_view n, std::string_view v) {
         // The upper limit also makes the narrowing to 32 bits below lossless.
         const std::optional<uint64_t> frames = parse_unsigned(v, 65536);
         if (!frames.has_value()) {
             throw SimHostOptionError(std::string(n) + " takes frames from 0 to 65536, not \"" +
                                      std::string(v) + "\"");
         }
         o.loopback_delay_frames = uint32_t(*frames);
     }},
    {"--play", "ramp", "the audio application plays the ramp on every output channel",
     [](SimHostOptions& o, std::string_view n, std::string_view v) {
         if (v != "ramp") {
             throw SimHostOptionError(std::string(n) + " plays ramp, not \"" + std::string(v) +
                                      "\"");
         }
         o.play_ramp = true;
     }},
    {"--record", "FILE.wav", "record every input channel into this 24-bit WAV file",
     [](SimHostOptions& o, std::string_view n, std::string_view v) {
         // check_complete recognises a recording by its non-empty path, so an empty name would
         // slip past the rule that ties it to --play.
         if (v.empty()) {
             throw SimHostOptionError(std::string(n) + " needs a file name");
         }
         o.record_path = v;
     }},
    {"--fault", "drop-host-packet@SECONDS",
     "lose the host's next data packet to the first device's first receiver at this uptime "
     "(repeatable)",
     [](SimHostOptions& o, std::string_view n, std::string_view v) {
         o.dropped_host_packets.push_back(parse_fault(n, v));
     },
     true},
    {"--report", "", "print a JSON report of the driver and its devices at the end",
     [](SimHostOptions& o, std::string_view, std::string_view) { o.report = true; }},
    {"--serve", "", "wall time, serving the socket (OLBIN_SIMHOST_SOCKET) until a signal",
     [](SimHostOptions& o, std::string_view, std::string_view) { o.serve = true; }},
    {"--help", "", "show this help",
     [](SimHostOptions& o, std::string_view, std::string_view) { o.help = true; }},
};

// Matches the exact name only, with no abbreviations. The result points into the static table and
// stays valid; null also covers a stray argument without dashes.
const OptionSpec* find_option(std::string_view name) {
    for (const OptionSpec& entry : kOptions) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Checks that need every option: what is required and what must agree.
void check_complete(const SimHostOptions& options, const std::set<std::string_view>& given) {
    if (!given.contains("--config")) {
        throw SimHostOptionError("--config FILE is required");
    }
    // `given` is asked because the field cannot tell: "--loopback-delay 0" and no such option both
    // leave 0 there.
    if (given.contains("--loopback-delay") && !options.loopback) {
        throw SimHostOptionError("--loopback-delay needs --loopback");
    }
    // This branch returns on its own, so the comparisons with run_for further down, which is 0
    // when --run-for is absent, do not apply to serving.
    if (options.serve) {
        if (options.play_ramp) {
            throw SimHostOptionError("--serve plays nothing; --play runs without it");
        }
        if (options.virtual_time) {
            throw SimHostOptionError("--serve runs on the wall clock, not with --virtual");
        }
        if (options.bus_reset_at.has_value() || !options.at.empty()) {
            throw SimHostOptionError("--serve takes no timed actions; reset the bus and change "
                                     "the clock through the socket (olbin-simctl)");
        }
        return;
    }
    // Comes before the clock rule, so the messages lead from --record to --play and from there to
    // --virtual; a recording needs both.
    if (!options.record_path.empty() && !options.play_ramp) {
        throw SimHostOptionError("--record needs --play ramp");
    }
    if (options.play_ramp && !options.virtual_time) {
        throw SimHostOptionError("--play runs in virtual time: add --virtual");
    }
    // Tests presence, not the value, so "--run-for 0" is accepted. The comparisons below then
    // refuse every timed action, since none comes before 0.
    if (!given.contains("--run-for")) {
        throw SimHostOptionError("--run-for SECONDS is required (or --serve)");
    }
    // The end itself is excluded: with --run-for 10 a reset at 10 is refused and one at 9.999
    // accepted. Both loops below use the same limit.
    if (options.bus_reset_at.has_value() && *options.bus_reset_at >= options.run_for) {
        throw SimHostOptionError("--bus-reset-at must come before the end of --run-for");
    }
    for (const SimControlAction& action : options.at) {
        if (action.at >= options.run_for) {
            throw SimHostOptionError("--at must come before the end of --run-for");
        }
    }
    for (const kernel::Nanos at : options.dropped_host_packets) {
        if (at >= options.run_for) {
            throw SimHostOptionError("--fault must come before the end of --run-for");
        }
    }
}

} // namespace

SimHostOptions parse_simhost_options(std::span<const std::string_view> args) {
    SimHostOptions options;
    std::set<std::string_view> given;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        // Splits at the first '=' only, so "--at=2:rate=1" yields the value "2:rate=1" with its
        // own '=' intact.
        if (const size_t equals = name.find('=');
            name.starts_with("--") && equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const OptionSpec* entry = find_option(name);
        if (entry == nullptr) {
            throw SimHostOptionError("unknown option " + std::string(name) + " (see --help)");
        }
        // insert returns false in `second` when the name was already there. The same set goes to
        // check_complete afterwards.
        if (!given.insert(entry->name).second && !entry->repeatable) {
            throw SimHostOptionError(std::string(entry->name) + " is given twice");
        }
        if (entry->value_name.empty()) {
            // Tests presence rather than content, so "--report=" is refused just like
            // "--report=yes".
            if (value.has_value()) {
                throw SimHostOptionError(std::string(entry->name) + " takes no value");
            }
        } else if (!value.has_value()) {
            if (i + 1 >= args.size()) {
                throw SimHostOptionError(std::string(entry->name) + " needs a value (" +
                                         std::string(entry->value_name) + ")");
            }
            // The next argument is taken whatever it looks like: "--config --virtual" names a file
            // "--virtual" and leaves virtual time off. Advancing `i` keeps the loop from reading
            // the value as an option.
            value = args[++i];
        }
        entry->apply(options, entry->name, value.value_or(std::string_view()));
    }
    // Help skips only the checks across options; an unknown option or a malformed value beside
    // --help has already thrown in the loop.
    if (!options.help) {
        check_complete(options, given);
    }
    return options;
}

std::string simhost_usage() {
    // The synopsis is written by hand, so a new table row shows up in the list below but not here.
    // It also shows which options go together, which the table does not hold.
    std::string text = "usage: olbin-simhost --config FILE [--virtual] --run-for SECONDS "
                       "[--bus-reset-at SECONDS] [--capture FILE.pcapng]\n"
                       "                     [--at SECONDS:OPERATION=VALUE]...\n"
                       "                     [--loopback [--loopback-delay FRAMES]] [--play ramp] "
                       "[--record FILE.wav]\n"
                       "                     [--fault drop-host-packet@SECONDS]... [--report]\n"
                       "       olbin-simhost --config FILE --serve [--run-for SECONDS] "
                       "[--capture FILE.pcapng] [--report]\n";
    for (const OptionSpec& entry : kOptions) {
        std::string left = "  " + std::string(entry.name);
        if (!entry.value_name.empty()) {
            left += " " + std::string(entry.value_name);
        }
        // Aligns the help texts at 28 characters, or two spaces after a longer left part. "
        // --virtual" has 11 characters and is padded to 28; the --at line has 30 and grows to 32.
        left.resize(std::max<size_t>(left.size() + 2, 28), ' ');
        text += left + std::string(entry.help) + "\n";
    }
    return text;
}

} // namespace olbin::sim
