// olbin-simhost in real mode with its socket: the simulated computer runs on the wall clock
// while the socket server lets separate processes reach it through the user library (services,
// connections, the FireWire user library over the computer's FireWire family, and simulator
// control run on the calling thread). Serving ends with SIGINT or SIGTERM, or after `run_for`
// when that is given; then the server stops (every client's connections get clientClose).
//
// The thread that calls it drives the computer.
#pragma once

#include "platform/kernel/Clock.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace olbin::sim {

class SimComputer;

struct SimHostServeOptions {
    // Empty: OLBIN_SIMHOST_SOCKET, else the default in the user's runtime directory.
    std::string socket_path;
    // Unset: until a signal.
    std::optional<kernel::Nanos> run_for;
};

// Serves until told to stop. Prints one line naming the socket once clients can connect, and
// a one-line error when the socket cannot be served. Returns the exit status: 0, or 1 when the
// socket cannot be served.
int serve_simhost(SimComputer& computer, const SimHostServeOptions& options, std::ostream& out,
                  std::ostream& err);

} // namespace olbin::sim
