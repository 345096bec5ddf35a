/*
 * Runs one olbin-simctl command line against the simulated computer. run_simctl hands firmware
 * commands to run_firmware_command and looks other names up in kCommands, checks the argument
 * count there and calls the entry's function with the remaining words. A function reaches the
 * driver through a SimCtlDriver it opens for itself, or the simulated computer through the
 * olbin::user::sim_* calls, which need no driver connection. Failures travel as exceptions:
 * UsageError for a bad command line, SimCtlError for a command that could not be carried out, and
 * run_simctl turns them into one line on `err` and the exit status. No state is kept between
 * commands.
 */
#include "sim/simctl/SimCtlCommands.h"

#include "platform/user/SimHost.h"
#include "sim/simctl/SimCtlDriver.h"
#include "sim/simctl/SimCtlEap.h"
#include "sim/simctl/SimCtlFirmware.h"
#include "sim/simctl/SimCtlMidi.h"
#include "sim/simctl/SimCtlStatus.h"
#include "sim/device/SimPeakPins.h"
#include "sim/simctl/SimCtlUsage.h"
#include "shared/vorl_constants.h"

#include <charconv>
#include <chrono>
#include <thread>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

namespace olbin::simctl {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

namespace {

using Arguments = std::span<const std::string_view>;

// How often log --follow asks for new lines, and plug looks for the driver's slot.
constexpr std::chrono::milliseconds kLogPollInterval{200};
// How long plug waits for the driver to list the new device.
constexpr std::chrono::seconds kPlugSlotWait{3};

using UsageError = SimCtlUsageError;

// One row of kCommands. The rows are initialized by position, so the order of these fields must
// match the table, and a new field belongs at the end with a default.
struct Command {
    // Matched exactly by find_command; abbreviations are not accepted.
    std::string_view name;
    // Shown in the usage text and, when the argument count is wrong, after "takes"; an empty text
    // reads as "no arguments" there.
    std::string_view arguments;
    std::string_view help;
    // The arguments it takes; with `more`, at least that many.
    size_t argument_count;
    // Called only after run_simctl has checked the count, so a function may index args[0] to
    // args[argument_count - 1] without looking at the size first.
    void (*run)(Arguments args, std::ostream& out);
    // Set for commands with optional or repeated arguments. Such a command has to reject surplus
    // or unknown words itself, as watch and log do through option_given.
    bool more = false;
};

// Accepts plain decimal digits only. from_chars skips no spaces and takes neither a sign nor a 0x
// prefix here, and a value above 32 bits comes back as an error instead of wrapping. `what` starts
// the message, so it is a phrase such as "the port".
uint32_t parse_number(std::string_view text, const char* what) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars succeeds on a numeric prefix: for "12x" it yields 12 and stops at the x.
    // Comparing `stop` with `end` is what turns that into an error.
    if (text.empty() || error != std::errc() || stop != end) {
        throw UsageError(std::string(what) + " must be a number, not \"" + std::string(text) +
                         "\"");
    }
    return value;
}

// A number from `low` to `high`; a usage error naming the range otherwise.
uint32_t parse_in_range(std::string_view text, const char* what, const char* kind, uint32_t low,
                        uint32_t high) {
    const uint32_t value = parse_number(text, what);
    // Both ends are allowed, so callers pass count - 1 as `high` when the number is an index.
    if (value < low || value > high) {
        throw UsageError(std::string(what) + " must be " + kind + " from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", not " + std::string(text));
    }
    return value;
}

// parse_guid reports bad text as a SimCtlError, which would end in exit status 1. Text typed on
// the command line is a usage error, so it is rethrown as one and ends in 2.
uint64_t parse_guid_argument(std::string_view text) {
    try {
        return parse_guid(std::string(text));
    } catch (const SimCtlError& error) {
        throw UsageError(error.what());
    }
}

// "44100, 48000 and 96000 Hz"
std::string rates_text(uint32_t clock_caps) {
    std::vector<std::string> rates;
    // Bit n of the mask stands for entry n of kClockRatesHz: a mask of 5 (binary 101) lists
    // entries 0 and 2.
    for (uint32_t clock = 0; clock < kClockRateCount; ++clock) {
        if ((clock_caps & (1u << clock)) != 0) {
            rates.push_back(std::to_string(kClockRatesHz[clock]));
        }
    }
    std::string text;
    for (size_t i = 0; i < rates.size(); ++i) {
        // The separator goes before each rate: nothing before the first, " and " before the last,
        // a comma before the others. A single rate gets no separator, because the test for the
        // first comes before the test for the last.
        text += (i == 0 ? "" : i + 1 == rates.size() ? " and " : ", ") + rates[i];
    }
    return text + " Hz";
}

bool device_listed(const BUS_CONFIG& config, uint64_t guid) {
    // device_count comes from the driver, so it is capped at kDeviceSlots before it bounds an
    // index. The other loops over driver answers here do the same.
    for (uint32_t i = 0; i < std::min(config.device_count, kDeviceSlots); ++i) {
        if (config.devices[i].guid64 == guid) {
            return true;
        }
    }
    return false;
}

// A number without a name still yields a word, so watch can print a full line for it.
const char* notification_name(uint32_t notification) {
    switch (notification) {
    case BUS_NOTIFICATION_ARRIVAL:
        return "arrival";
    case BUS_NOTIFICATION_REMOVAL:
        return "removal";
    case BUS_NOTIFICATION_BUS_RESET:
        return "bus-reset";
    case BUS_NOTIFICATION_CONFIG:
        return "config";
    case BUS_NOTIFICATION_INTERFACE_READY:
        return "interface-ready";
    case BUS_NOTIFICATION_DEVICE:
        return "device";
    default:
        return "unknown";
    }
}

// The only option a command takes: none, or `option`; true when given.
bool option_given(Arguments args, std::string_view command, std::string_view option) {
    if (args.empty()) {
        return false;
    }
    // Repeating the option is refused as well: "log --follow --follow" has two arguments and fails
    // on the size.
    if (args.size() > 1 || args[0] != option) {
        throw UsageError(std::string(command) + " takes no arguments but " + std::string(option));
    }
    return true;
}

// Simulator control answers: the text explains a failure.
void report(kern_return_t result, const std::string& message, std::ostream& out) {
    if (result != kIOReturnSuccess) {
        throw SimCtlError(message.empty() ? std::string("failed (") + IOReturnName(result) + ")"
                                          : message);
    }
    if (!message.empty()) {
        out << message << "\n";
    }
}

void status(Arguments, std::ostream& out) {
    SimCtlDriver driver;
    const BUS_CONFIG config = driver.bus_config();
    const uint32_t mode = driver.op_mode();
    std::vector<DEVICE_CLOCK> clocks;
    for (uint32_t i = 0; i < std::min(config.device_count, kDeviceSlots); ++i) {
        // The driver is asked by the device's idx, its slot number, which need not equal the
        // position i in the list. The clocks are appended in list order, so clocks[i] belongs to
        // config.devices[i].
        clocks.push_back(driver.device_clock(config.devices[i].idx));
    }
    // Nicknames come from devices and may hold any bytes: never fail on them.
    out << status_json(config, mode, clocks)
               .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        << "\n";
}

// The index is checked before the driver is opened, so a bad number is a usage error even when no
// simulated computer is running.
void set_rate(Arguments args, std::ostream&) {
    const uint32_t clock =
        parse_in_range(args[0], "the rate", "an index", 0, kClockRateCount - 1);
    SimCtlDriver driver;
    const BUS_CONFIG config = driver.bus_config();
    // The devices' own limits are tested here to give an error that lists the usable rates. Index
    // 2, for example, needs bit 4 (1 << 2) in clock_caps. An empty mask has its own message
    // because rates_text would return just " Hz" for it.
    if ((config.clock_caps & (1u << clock)) == 0) {
        throw SimCtlError(std::to_string(kClockRatesHz[clock]) + " Hz is not supported: " +
                          (config.clock_caps == 0 ? std::string("no device supports any rate")
                                                  : "the devices support " +
                                                        rates_text(config.clock_caps)));
    }
    driver.set_rate(clock);
}

void set_sync(Arguments args, std::ostream&) {
    // The temporary SimCtlDriver lives until the end of the statement: the connection is open for
    // this one request and closed right after it.
    SimCtlDriver().set_sync(
        parse_in_range(args[0], "the clock source", "an index", 0, kSyncCount - 1));
}

void set_master(Arguments args, std::ostream&) {
    const uint64_t guid = parse_guid_argument(args[0]);
    SimCtlDriver driver;
    // A GUID that is well formed but not on the bus is a failed command (status 1), not a usage
    // error, since it depends on what is plugged in at the moment.
    if (!device_listed(driver.bus_config(), guid)) {
        throw SimCtlError("no device 0x" + guid_text(guid) + " on the bus");
    }
    driver.set_master(guid);
}

void set_opmode(Arguments args, std::ostream&) {
    SimCtlDriver().set_op_mode(
        parse_in_range(args[0], "the operation mode", "a number", OP_MODE_LOWEST_LATENCY,
                       OP_MODE_SAFE_2));
}

// Checks only that the number can be a slot. Whether a device sits in it is known after asking the
// driver, as nickname and midi_out_ports do.
uint32_t parse_slot(std::string_view text) {
    return parse_in_range(text, "the slot", "a number", 0, kDeviceSlots - 1);
}

void nickname(Arguments args, std::ostream&) {
    const uint32_t slot = parse_slot(args[0]);
    const std::string name(args[1]);
    // The limit counts bytes, so a name with multi-byte UTF-8 characters reaches it with fewer
    // characters. It has to be checked here because SimCtlDriver::set_nickname cuts a name that is
    // too long for its field without an error.
    if (name.size() > kNicknameChars) {
        throw UsageError("a nickname holds at most " + std::to_string(kNicknameChars) +
                         " bytes, this one has " + std::to_string(name.size()));
    }
    const DEVICE_NICKNAME answer = SimCtlDriver().set_nickname(slot, name);
    // A call that succeeded is not taken as proof that the slot is occupied. The answer lists the
    // devices, and the command counts as done only if one of them has this slot as its idx.
    for (uint32_t i = 0; i < std::min(answer.device_count, kDeviceSlots); ++i) {
        if (answer.devices[i].idx == slot) {
            return;
        }
    }
    throw SimCtlError("slot " + std::to_string(slot) + " holds no device");
}

void watch(Arguments args, std::ostream& out) {
    const bool json = option_given(args, "watch", "--json");
    SimCtlDriver driver;
    // Does not return normally: the callback runs for each notification until the driver goes
    // away, which SimCtlDriver::watch reports by throwing. Each line ends in std::endl, so a
    // reader on a pipe gets it at once and not when a buffer fills.
    driver.watch([&out, json](uint32_t notification) {
        if (json) {
            out << nlohmann::ordered_json{{"notification", notification},
                                          {"name", notification_name(notification)}}
                       .dump()
                << std::endl;
        } else {
            out << notification << " " << notification_name(notification) << std::endl;
        }
    });
}

// Reads the log in steps: `next` is the position to read from, and each answer sets `after` to
// where the following read starts. It opens no SimCtlDriver, so the log can be read while the
// driver is stopped.
void log(Arguments args, std::ostream& out) {
    const bool follow = option_given(args, "log", "--follow");
    uint64_t next = 0;
    for (;;) {
        std::string lines;
        uint64_t after = next;
        const kern_return_t result =
            olbin::user::sim_kernel_log(kIOMasterPortDefault, next, &lines, &after);
        if (result != kIOReturnSuccess) {
            // `next` is still 0 while nothing has been read, so the failure is taken as nobody
            // answering and the text says what to check. Once some log was read, the same failure
            // means the connection was lost along the way.
            throw SimCtlError(next == 0 ? std::string("no simulated computer answers (") +
                                              IOReturnName(result) +
                                              "): is olbin-simhost --serve running, and does "
                                              "OLBIN_SIMHOST_SOCKET name its socket?"
                                        : std::string("the simulated computer went away (") +
                                              IOReturnName(result) + ")");
        }
        out << lines << std::flush;
        // An unchanged position means the end of the log for now. Until then the loop asks again
        // at once, so a log that takes several answers is printed whole even without --follow; the
        // pause applies only when there was nothing new.
        if (after == next) {
            if (!follow) {
                return;
            }
            std::this_thread::sleep_for(kLogPollInterval);
        }
        next = after;
    }
}

// The driver's slot of the device with `guid`, waiting up to kPlugSlotWait for the driver to
// list it.
std::optional<uint32_t> slot_of(uint64_t guid) {
    SimCtlDriver driver;
    const auto end = std::chrono::steady_clock::now() + kPlugSlotWait;
    for (;;) {
        const BUS_CONFIG config = driver.bus_config();
        for (uint32_t i = 0; i < std::min(config.device_count, kDeviceSlots); ++i) {
            if (config.devices[i].guid64 == guid) {
                // Returns the idx, the number the other commands take as SLOT, and not the
                // position in the list.
                return config.devices[i].idx;
            }
        }
        // The time is tested after a look at the list, so the driver is asked at least once and a
        // device that is already listed is found without waiting.
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kLogPollInterval);
    }
}

void plug(Arguments args, std::ostream& out) {
    // The simulated computer reads the file itself, from its own working directory.
    const std::string path = std::filesystem::absolute(std::string(args[0])).string();
    std::string message;
    const kern_return_t result = olbin::user::sim_plug(kIOMasterPortDefault, path, &message);
    // report() would print the message at once; here it is held back so that the slot can be added
    // to the same line.
    if (result != kIOReturnSuccess) {
        throw SimCtlError(message.empty() ? std::string("failed (") + IOReturnName(result) + ")"
                                          : message);
    }
    // The answer names the device: "plugged <16 hex digits> as device N".
    constexpr std::string_view kPlugged = "plugged ";
    std::optional<uint32_t> slot;
    // The 16 digits start at offset 8, after "plugged ", so the message needs at least 24
    // characters. With any other wording `slot` stays empty and the device still counts as
    // plugged.
    if (message.starts_with(kPlugged) && message.size() >= kPlugged.size() + 16) {
        slot = slot_of(parse_guid(message.substr(kPlugged.size(), 16)));
    }
    out << message
        << (slot ? "; the driver gives it slot " + std::to_string(*slot)
                 : std::string("; the driver has not taken it yet"))
        << "\n";
}

void unplug(Arguments args, std::ostream& out) {
    const uint64_t guid = parse_guid_argument(args[0]);
    std::string message;
    // report takes `message` by reference and reads it in its body, after the call in its first
    // argument has filled it in. The commands below depend on this too; passing the text by value
    // could copy it while still empty.
    report(olbin::user::sim_unplug(kIOMasterPortDefault, guid, &message), message, out);
}

void bus_reset(Arguments, std::ostream& out) {
    std::string message;
    report(olbin::user::sim_bus_reset(kIOMasterPortDefault, &message), message, out);
}

void driver_stop(Arguments, std::ostream& out) {
    std::string message;
    report(olbin::user::sim_driver_stop(kIOMasterPortDefault, &message), message, out);
}

void driver_start(Arguments, std::ostream& out) {
    std::string message;
    report(olbin::user::sim_driver_start(kIOMasterPortDefault, &message), message, out);
}

void pin_peaks(Arguments args, std::ostream& out) {
    const uint64_t guid = parse_guid_argument(args[0]);
    std::string pins;
    // The I=V words are joined into one text, each followed by a space, because both the local
    // check and the simulated computer take the pins as a single string.
    for (std::string_view word : args.subspan(1)) {
        pins += std::string(word) + " ";
    }
    std::string error;
    // Parsed here only to find mistakes before anything is sent, so they end as usage errors. The
    // simulated computer receives the text itself, not the parsed result.
    if (!olbin::sim::parse_peak_pins(pins, error)) {
        throw UsageError(error);
    }
    std::string message;
    const kern_return_t result = olbin::user::sim_pin_peaks(kIOMasterPortDefault, guid, pins,
                                                            &message);
    if (result != kIOReturnSuccess) {
        throw SimCtlError(message.empty() ? std::string(IOReturnName(result)) : message);
    }
    out << message << "\n";
}

// Reads hex without a prefix: "7F" gives 127 and "5" gives 5. The limit of two digits keeps the
// value at 255 or below, so the cast loses nothing. "0x" fails because parsing stops at the x.
uint8_t parse_midi_byte(std::string_view text) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    if (text.empty() || text.size() > 2 || error != std::errc() || stop != end) {
        throw UsageError("a MIDI byte is one or two hex digits, not \"" + std::string(text) + "\"");
    }
    return static_cast<uint8_t>(value);
}

// The MIDI-out ports of the device in `slot` that have a ring.
uint32_t midi_out_ports(SimCtlDriver& driver, uint32_t slot) {
    const DEVICE_MIDI_INFO info = driver.midi_info();
    for (uint32_t i = 0; i < std::min(info.device_count, kDeviceSlots); ++i) {
        if (info.devices[i].idx == slot) {
            // midi_out[i] belongs to devices[i], so it is read with the list position, while the
            // device itself is found by its slot number.
            return std::min(info.midi_out[i], kMidiBuffersPerSlot);
        }
    }
    throw SimCtlError("slot " + std::to_string(slot) + " holds no device");
}

void midi_send(Arguments args, std::ostream&) {
    const uint32_t slot = parse_slot(args[0]);
    // The port has no fixed upper bound at this point; it is compared with the device's own port
    // count once the driver has been asked.
    const uint32_t port = parse_number(args[1], "the port");
    Arguments rest = args.subspan(2);
    std::optional<uint32_t> delay_ms;
    // The table asks for at least three arguments, so rest[0] exists. The plus sign is what tells
    // a delay from a MIDI byte, since "50" alone is valid as either.
    if (rest[0].starts_with('+')) {
        delay_ms = parse_number(rest[0].substr(1), "the delay in ms");
        rest = rest.subspan(1);
    }
    // Reached with "midi-send 0 0 +50", which has the three arguments the table demands but no
    // byte to send.
    if (rest.empty()) {
        throw UsageError("midi-send takes at least one MIDI byte");
    }
    // All bytes are converted before the driver is opened, so one bad byte means that none of the
    // message is queued.
    std::vector<uint8_t> bytes;
    for (const std::string_view text : rest) {
        bytes.push_back(parse_midi_byte(text));
    }
    SimCtlDriver driver;
    const uint32_t ports = midi_out_ports(driver, slot);
    if (port >= ports) {
        throw SimCtlError("slot " + std::to_string(slot) + " has " + std::to_string(ports) +
                          " MIDI-out ports");
    }
    uint64_t due_ns = kMidiTimeAtOnce;
    // Due times are on the simulated computer's uptime clock, so its uptime is asked for instead
    // of using a clock of this process. With an uptime of 5,000,000,000 ns, "+250" gives
    // 5,250,000,000. The delay is widened to 64 bits before the multiplication, which would
    // overflow 32 bits from 4295 ms on.
    if (delay_ms) {
        uint64_t now_ns = 0;
        const kern_return_t asked = olbin::user::sim_uptime(kIOMasterPortDefault, &now_ns);
        if (asked != kIOReturnSuccess) {
            throw SimCtlError(std::string("reading the uptime failed: ") + IOReturnName(asked));
        }
        // 0 and 1 mean "at once" and "sent"; an uptime that small is never a due time.
        due_ns = std::max<uint64_t>(now_ns + uint64_t{*delay_ms} * 1000000, kMidiTimeSent + 1);
    }
    queue_midi_out(driver.map_midi_area(), slot, port, due_ns, bytes);
}

void midi_monitor(Arguments, std::ostream& out) {
    SimCtlDriver driver;
    uint8_t* area = driver.map_midi_area();
    // Done before registering, so that bytes received earlier are not printed. Bytes that arrive
    // between this step and the first notification stay in their rings and are printed with it.
    skip_midi_in(area);
    // The notification does not say which ring got data, so every ring of every slot is looked at,
    // and the empty ones print nothing. The lambda holds `area` and `out` by reference; that is
    // valid because monitor_midi does not return while it can still be called.
    const auto print_received = [&] {
        for (uint32_t slot = 0; slot < kDeviceSlots; ++slot) {
            for (uint32_t port = 0; port < kMidiBuffersPerSlot; ++port) {
                const std::vector<uint8_t> bytes = take_midi_in(area, slot, port);
                if (!bytes.empty()) {
                    out << midi_line(slot, port, bytes) << std::endl;
                }
            }
        }
    };
    driver.monitor_midi([&out] { out << "monitoring MIDI in" << std::endl; }, print_received);
}

// The order here is the order in the usage text. argument_count is the minimum for rows that end
// in `true` and the exact number for the others.
constexpr Command kCommands[] = {
    {"status", "", "the bus configuration, operation mode and devices as JSON", 0, status},
    {"set-rate", "N", "request sample-rate index N (0-6: 32 to 192 kHz)", 1, set_rate},
    {"set-sync", "N", "request clock-source index N (0-12, 12 internal)", 1, set_sync},
    {"set-master", "GUID", "request the device with GUID as clock master", 1, set_master},
    {"set-opmode", "N", "set operation mode N (0 lowest latency to 3 safest)", 1, set_opmode},
    {"nickname", "SLOT TEXT", "name the device in driver slot SLOT", 2, nickname},
    {"watch", "[--json]", "print each bus notification (number and name) as it arrives", 0, watch,
     true},
    {"plug", "FILE", "plug a device described by FILE (one device object)", 1, plug},
    {"unplug", "GUID", "unplug the device with GUID", 1, unplug},
    {"bus-reset", "", "reset every FireWire bus", 0, bus_reset},
    {"driver-stop", "", "terminate every service of the driver, as unloading it would", 0,
     driver_stop},
    {"driver-start", "", "match the driver again (a new bus manager claims the devices)", 0,
     driver_start},
    {"pin-peaks", "GUID I=V...",
     "hold EAP peak I of a device at V (0-4095; \"off\": follow the audio again)", 2, pin_peaks,
     true},
    {"midi-send", "SLOT PORT [+MS] HEX...",
     "queue MIDI bytes on a MIDI-out port, due now or MS ms from now", 3, midi_send, true},
    {"midi-monitor", "", "print the MIDI bytes each MIDI-in port receives from now on", 0,
     midi_monitor},
    {"eap", "GUID [OP ...]",
     "a device's EAP area as JSON; OP: mixer OUTPUT INPUT VALUE..., router MODES ROUTE..., "
     "streams MODES FILE, peaks START COUNT, status, store",
     1, eap_command, true},
    {"log", "[--follow]", "print the kernel log; with --follow keep printing new lines", 0, log,
     true},
};

const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace

// Built from kCommands, so a new row shows up without a change here; the firmware commands add
// their own text at the end.
std::string simctl_usage() {
    std::string text = "usage: olbin-simctl COMMAND [ARGUMENTS]\n"
                       "reaches the simulated computer at OLBIN_SIMHOST_SOCKET (or the default "
                       "socket)\n";
    for (const Command& command : kCommands) {
        std::string left = "  " + std::string(command.name);
        if (!command.arguments.empty()) {
            left += " " + std::string(command.arguments);
        }
        // Pads the left part to 24 columns, or to two spaces beyond its end if it is longer. "
        // status" (8 characters) is filled up to 24, while the 34 characters of midi-send become
        // 36, so the help text never touches the arguments.
        left.resize(std::max<size_t>(left.size() + 2, 24), ' ');
        text += left + std::string(command.help) + "\n";
    }
    return text + firmware_usage();
}

int run_simctl(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << "olbin-simctl: name a command (see --help)\n";
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        out << simctl_usage();
        return 0;
    }
    // Firmware commands are not in kCommands and must be caught before the lookup, which would
    // call them unknown. They run outside the try block below and return their own exit status.
    if (is_firmware_command(args[0])) {
        return run_firmware_command(args, out, err);
    }
    const Command* command = find_command(args[0]);
    if (command == nullptr) {
        err << "olbin-simctl: unknown command \"" << args[0] << "\" (see --help)\n";
        return 2;
    }
    const Arguments rest = args.subspan(1);
    try {
        // Too few arguments are refused for every command, too many only without `more`: "set-rate
        // 1 2" fails here, while "midi-send 0 0 90 3C 7F" passes with its five.
        if (rest.size() < command->argument_count ||
            (!command->more && rest.size() != command->argument_count)) {
            throw UsageError(std::string(command->name) + " takes " +
                             (command->arguments.empty() ? std::string("no arguments")
                                                         : std::string(command->arguments)));
        }
        command->run(rest, out);
        return 0;
    } catch (const UsageError& error) {
        err << "olbin-simctl: " << error.what() << "\n";
        return 2;
    } catch (const SimCtlError& error) {
        err << "olbin-simctl: " << command->name << ": " << error.what() << "\n";
    } catch (const std::exception& error) {
        err << "olbin-simctl: " << command->name << ": " << error.what() << "\n";
    }
    // Reached from the two handlers above that do not return: the command line was valid but the
    // command failed.
    return 1;
}

} // namespace olbin::simctl
