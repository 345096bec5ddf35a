#include "sim/host/SimHostServe.h"

#include "sim/computer/SimComputer.h"
#include "sim/host/SimHostControl.h"
#include "sim/host/SimHostFireWire.h"
#include "sim/server/SocketServer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ostream>

namespace olbin::sim {

namespace {

// The signal that asked to stop, or 0. Written by the handler, read by the serving loop.
volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int signal) {
    g_stop_signal = signal;
}

// The stop signals' handlers while serving; the previous ones come back afterwards.
class StopSignals {
public:
    StopSignals() {
        g_stop_signal = 0;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_int_);
        sigaction(SIGTERM, &action, &previous_term_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &previous_int_, nullptr);
        sigaction(SIGTERM, &previous_term_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool raised() const { return g_stop_signal != 0; }

private:
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
};

// How often the serving loop looks at the signals and the clock when no request comes.
constexpr std::chrono::milliseconds kServeSlice{100};

} // namespace

int serve_simhost(SimComputer& computer, const SimHostServeOptions& options, std::ostream& out,
                  std::ostream& err) {
    SimHostFireWire firewire;
    SimHostControl control(computer);
    SocketServerOptions server_options;
    server_options.path = options.socket_path;
    server_options.firewire = &firewire;
    server_options.control = &control;
    SocketServer server(computer.machine(), server_options);
    StopSignals signals;
    std::string error;
    if (!server.start(error)) {
        err << "olbin-simhost: cannot serve the socket: " + error + "\n";
        return 1;
    }
    // One write: the kernel log may go to the same stream meanwhile.
    out << "olbin-simhost: serving " + server.path() + "\n" << std::flush;

    using Clock = std::chrono::steady_clock;
    const Clock::time_point end =
        options.run_for ? Clock::now() + std::chrono::duration_cast<Clock::duration>(*options.run_for)
                        : Clock::time_point::max();
    while (!signals.raised() && Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        control.serve(std::clamp(left, std::chrono::milliseconds(1), kServeSlice));
    }
    // Requests still waiting are answered first, so no session waits for this thread while the
    // server ends them.
    control.stop();
    server.stop();
    return 0;
}

} // namespace olbin::sim
