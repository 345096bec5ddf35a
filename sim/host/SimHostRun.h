// One run of olbin-simhost: builds the simulated computer from the configuration file, runs it
// for the asked time while the timed actions of the command line (bus resets, the driver's
// control operations) fall due, and prints the report.
//
// The thread that calls it drives the computer.
#pragma once

#include "platform/kernel/Clock.h"
#include "sim/host/SimHostOptions.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace olbin::sim {

class SimComputer;
struct SimComputerConfig;

// Something the run does at a given time of machine uptime.
struct SimTimedAction {
    kernel::Nanos at{0};
    std::string what;
    std::function<void(SimComputer& computer)> act;
};

class SimHostAudio;

// What the audio options change in the configuration: every device in loopback, and the host
// packets the first device's first receiver loses.
void apply_audio_options(const SimHostOptions& options, SimComputerConfig& config);

// The actions the options ask for, in time order (equal times in option order); with `audio`,
// its start comes first. A control operation the driver refuses, and an engine that never
// became ready, are noted on `notes` (when given), one line each.
std::vector<SimTimedAction> simhost_plan(const SimHostOptions& options,
                                         std::ostream* notes = nullptr,
                                         SimHostAudio* audio = nullptr);

// Runs `plan` on `computer` and then the rest of `run_for`.
void run_plan(SimComputer& computer, const std::vector<SimTimedAction>& plan,
              kernel::Nanos run_for);

// The whole run; the report (when asked for) goes to `out` as one JSON object, errors to `err`
// as one line each. Returns the exit status: 0, or 1 when the computer cannot be built or run.
int run_simhost(const SimHostOptions& options, std::ostream& out, std::ostream& err);

} // namespace olbin::sim
