/*
 * Starts a program with its standard output and error on two pipes, collects both into strings and
 * reaps the process. Reading lines and waiting for the exit both go through pump(), which empties
 * the two pipes together so that the child does not block on a full one while the caller looks at
 * the other. The exit status is stored once the child is reaped, and from then on its pid is no
 * longer signalled or waited for.
 */
#include "tests/system/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace olbin::integration {

namespace {

using Clock = std::chrono::steady_clock;

// Death by a signal has no exit code and becomes -1, the same value as a run past its limit.
int decode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the original descriptors out of this and other children; a stray copy of
    // a write end would hold back end of file. The dup2 actions below make copies without the
    // flag, so the child keeps its outputs.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipes");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // posix_spawn returns the error number instead of setting errno, and it takes argv[0] as a
    // path without searching PATH.
    const int spawned = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, the read ends reach end of file when the last process
    // holding the other side closes it.
    out_fd_ = out[0];
    err_fd_ = err[0];
    // The destructor does not run after a throwing constructor, so the read ends are closed by
    // hand here.
    if (spawned != 0) {
        pid_ = -1;
        ::close(out_fd_);
        ::close(err_fd_);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    if (!status_.has_value()) {
        stop(SIGKILL, 5s);
    }
    ::close(out_fd_);
    ::close(err_fd_);
}

bool ChildProcess::pump(std::chrono::milliseconds limit, Output from) {
    // poll() skips negative descriptors and reports no events for them, so an ended pipe does not
    // wake it again and again.
    pollfd fds[2] = {{out_open_ ? out_fd_ : -1, POLLIN, 0}, {err_open_ ? err_fd_ : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(limit.count())) > 0) {
        struct Pipe {
            pollfd& fd;
            std::string& text;
            bool& open;
        };
        for (Pipe pipe : {Pipe{fds[0], out_, out_open_}, Pipe{fds[1], err_, err_open_}}) {
            // A hangup without data also counts as an event: the read then returns 0 and marks the
            // pipe as ended.
            if (pipe.fd.revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(pipe.fd.fd, buffer, sizeof(buffer));
            if (n > 0) {
                pipe.text.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                pipe.open = false;
            }
        }
    }
    // A timeout also returns true as long as the pipe is open, so callers must watch their own
    // deadline.
    return from == Output::standard ? out_open_ : err_open_;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit, Output from) {
    const Clock::time_point end = Clock::now() + limit;
    std::string& text = from == Output::standard ? out_ : err_;
    for (;;) {
        const size_t newline = text.find('\n');
        if (newline != std::string::npos) {
            std::string line = text.substr(0, newline);
            // Lines taken here are gone from the output that wait() returns later. An unfinished
            // tail stays: from "a\nb" the caller gets "a", and "b" remains.
            text.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0 || !pump(left, from)) {
            return std::nullopt;
        }
    }
}

std::vector<std::string> ChildProcess::lines_until_quiet(std::chrono::milliseconds quiet) {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = read_line(quiet)) {
        lines.push_back(*line);
    }
    return lines;
}

Finished ChildProcess::stop(int signal, std::chrono::milliseconds limit) {
    // A reaped pid may already belong to another process, so no signal is sent once the status is
    // known.
    if (!status_.has_value() && pid_ > 0) {
        ::kill(pid_, signal);
    }
    return wait(limit);
}

Finished ChildProcess::wait(std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!status_.has_value() && pid_ > 0) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = decode(status);
            break;
        }
        if (Clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            status_ = -1;
            break;
        }
        // Reading between the checks keeps a talkative child from stalling on a full pipe and
        // never exiting. With both pipes ended this is just a 10 ms sleep.
        pump(10ms);
    }
    // What the child wrote before it ended is still in the pipes.
    const Clock::time_point drained = Clock::now() + 2s;
    // Bounded, because a grandchild that inherited the pipes can hold them open after the child is
    // gone.
    while ((out_open_ || err_open_) && Clock::now() < drained) {
        pump(100ms);
    }
    Finished finished;
    finished.status = status_.value_or(-1);
    finished.out = out_;
    finished.err = err_;
    return finished;
}

Finished run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    ChildProcess child(argv);
    return child.wait(limit);
}

} // namespace olbin::integration
