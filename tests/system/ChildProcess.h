// A program run as a separate process for the integration tests: its standard output and error
// read through pipes, its exit awaited with a limit of wall time. Children inherit the test's
// environment (OLBIN_SIMHOST_SOCKET names the simulated computer's socket).
//
// The test's thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace olbin::integration {

using namespace std::chrono_literals;

struct Finished {
    // The exit status, or -1 when the child was killed (it ran past its limit or by a signal).
    int status = -1;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Starts `argv[0]` (a path) with `argv`.
    explicit ChildProcess(const std::vector<std::string>& argv);
    // Kills the child when it still runs, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    enum class Output { standard, error };
    // The next line of standard output, or of standard error (without its newline), or none
    // when `limit` passed or that output ended first.
    std::optional<std::string> read_line(std::chrono::milliseconds limit,
                                         Output from = Output::standard);
    // Every line that arrives within `quiet` of the previous one, until `quiet` passes without
    // one (or the output ends).
    std::vector<std::string> lines_until_quiet(std::chrono::milliseconds quiet);

    // Sends `signal`; then waits up to `limit` for the exit (killing the child after that).
    Finished stop(int signal, std::chrono::milliseconds limit = 10s);
    // Waits up to `limit` for the child to exit on its own (killing it after that).
    Finished wait(std::chrono::milliseconds limit = 30s);

private:
    // Reads what is available from both pipes within `limit`; false when `from` ended.
    bool pump(std::chrono::milliseconds limit, Output from = Output::standard);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    bool out_open_ = true;
    bool err_open_ = true;
    std::optional<int> status_;
};

// Runs a program to its end: its status and output.
Finished run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 30s);

} // namespace olbin::integration
