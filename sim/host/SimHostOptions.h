// The command line of olbin-simhost:
//   olbin-simhost --config FILE [--virtual] --run-for SECONDS [--bus-reset-at SECONDS]
//                 [--at SECONDS:OPERATION=VALUE]... [--capture FILE.pcapng]
//                 [--loopback [--loopback-delay FRAMES]] [--play ramp] [--record FILE.wav]
//                 [--fault drop-host-packet@SECONDS]... [--report]
//   olbin-simhost --config FILE --serve [--run-for SECONDS] [--capture FILE.pcapng] [--report]
// Every option lives in one table (SimHostOptions.cpp) with its value name, help line and the
// function that stores it, so a new option is one entry there plus its field here. Options take
// their value as the next argument or after '='.
//
// Pure parsing, no side effects; any thread.
#pragma once

#include "platform/kernel/Clock.h"
#include "sim/computer/SimDriverControl.h"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace olbin::sim {

struct SimHostOptions {
    // Longest run a command line may ask for: a day of machine time.
    static constexpr double kMaxSeconds = 86400.0;

    std::string config_path;
    // Virtual time (as fast as the machine computes) instead of the wall clock.
    bool virtual_time = false;
    kernel::Nanos run_for{0};
    // When every bus is reset, counted from the start of the run.
    std::optional<kernel::Nanos> bus_reset_at;
    // Control operations of the driver (--at, repeatable), in option order.
    std::vector<SimControlAction> at;
    // Capture every isochronous packet of the run into this pcapng file; empty for none.
    std::string capture_path;
    // Every device sends what it receives back (SimStreamOptions::loopback), this many frames
    // later.
    bool loopback = false;
    uint32_t loopback_delay_frames = 0;
    // The audio application plays the ramp on every output channel (SimRampClient).
    bool play_ramp = false;
    // ... and records every input channel into this 24-bit WAV file; empty for none.
    std::string record_path;
    // Host data packets the bus loses on their way to the first device's first receiver, by
    // machine uptime (--fault drop-host-packet@SECONDS, repeatable).
    std::vector<kernel::Nanos> dropped_host_packets;
    // Print the JSON report at the end.
    bool report = false;
    // Real mode serving the socket (SimHostServe.h), for --run-for or, when that is 0, until
    // SIGINT or SIGTERM.
    bool serve = false;
    bool help = false;
};

// A command line that cannot be run; what() is one line naming the option.
class SimHostOptionError : public std::runtime_error {
public:
    explicit SimHostOptionError(const std::string& message) : std::runtime_error(message) {}
};

// `args` without the program name. SimHostOptionError for an unknown option, a missing or
// malformed value, an option given twice, a missing required option or values that contradict
// each other. With --help the other checks are skipped.
SimHostOptions parse_simhost_options(std::span<const std::string_view> args);

// The help text, one line per option of the table.
std::string simhost_usage();

} // namespace olbin::sim
