// The commands of olbin-simctl, the command-line client of a simulated computer that
// olbin-simhost --serve runs:
//   status              JSON of the bus configuration, operation mode and devices' clocks
//   set-rate N          selector 4 (CLOCK index)
//   set-sync N          selector 5 (SYNC index)
//   set-master GUID     selector 6
//   set-opmode N        selector 8 (OP_MODE)
//   nickname SLOT TEXT  selector 16
//   watch               prints each bus notification number as it arrives, one a line
//   plug FILE           plugs a device described by FILE (one device object, sim/README.md)
//   unplug GUID         unplugs the device with that GUID
//   bus-reset           resets every FireWire bus
//   pin-peaks GUID I=V...
//                       holds the device's EAP peak I at V (0-4095), "off" lets it follow
//                       the audio again
//   midi-send SLOT PORT [+MS] HEX...
//                       queues the bytes on the device's MIDI-out ring, due at once or MS ms
//                       of the simulated computer's uptime from now
//   midi-monitor        registers for the MIDI notification (selector 22) and prints, after
//                       a line "monitoring MIDI in", what each MIDI-in ring received since:
//                       "slot S port P: 90 3C 7F", one line per ring and notification
//   eap GUID [OP ...]   the device's EAP area through the device model (SimCtlEap.h): without
//                       OP its capabilities, section table and caches as JSON; OP mixer,
//                       router, streams, peaks, status or store
// Every command table entry names its arguments and help, so a new command is one entry.
//
// The main thread runs the command.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace olbin::simctl {

// Runs the command of `args` (without the program name). Returns the exit status: 0; 1 when
// the command failed, 2 for a command line that names no command or the wrong arguments;
// every failure writes one line to `err`.
int run_simctl(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

std::string simctl_usage();

} // namespace olbin::simctl
