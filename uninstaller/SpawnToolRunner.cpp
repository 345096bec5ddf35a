/*
 * Runs one child process from start to exit: it builds the argument vector, prepares the child's
 * standard streams, spawns, drains the pipe and then waits. A failure up to and including the
 * spawn returns the default result, with started false. The pipe ends belong to objects that close
 * them on every return path.
 */
#include "uninstaller/SpawnToolRunner.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace olbin::uninstaller {

namespace {

// Closes what it holds when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        // A negative value means no descriptor, as when no pipe was made; a second reset therefore
        // does nothing.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

// Collects the descriptor changes the child makes before its program starts. The first call that
// fails clears ok_ and turns the later ones into no-ops, so run needs to test ok only once.
class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    void open(int fd, const char* path, int flags) {
        ok_ = ok_ && ::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0) == 0;
    }
    void dup2(int from, int to) {
        ok_ = ok_ && ::posix_spawn_file_actions_adddup2(&actions_, from, to) == 0;
    }
    bool ok() const { return ok_; }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

bool has_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

void split_lines(const std::string& output, std::vector<std::string>& lines) {
    std::size_t start = 0;
    // "a\n\nb\n" gives "a", "" and "b": an empty line is kept, but the final line feed does not
    // add one.
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
}

int wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        // An interrupted wait is repeated, since the child has not been reaped yet.
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace

ToolResult SpawnToolRunner::run(const ToolRun& tool) {
    ToolResult result;
    if (tool.argv.empty() || std::any_of(tool.argv.begin(), tool.argv.end(), has_nul)) {
        return result;
    }
    std::vector<char*> argv;
    for (const std::string& argument : tool.argv) {
        // These pointers lead into tool.argv, which must stay unchanged until the spawn returns.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    // O_CLOEXEC closes both original pipe ends in the child's program; the copy that dup2 makes as
    // standard output does not carry the flag and stays open.
    if (tool.read_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return result;
    }
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);

    SpawnActions actions;
    actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    if (tool.read_output) {
        actions.dup2(write_end.get(), STDOUT_FILENO);
    }
    if (tool.discard_errors) {
        actions.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    }
    if (!actions.ok()) {
        return result;
    }
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], actions.get(), nullptr, argv.data(), environ) != 0) {
        return result;
    }
    result.started = true;
    // While this process holds a write end, the read loop below would never see the end of the
    // output.
    write_end.reset();

    // The output is read before the wait because a child that has filled the pipe blocks until
    // someone reads; waiting first could hang both.
    if (tool.read_output) {
        std::string output;
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(read_end.get(), buffer, sizeof buffer);
            if (count > 0) {
                output.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                break;
            }
        }
        split_lines(output, result.lines);
    }
    result.exit_status = wait_for(child);
    return result;
}

} // namespace olbin::uninstaller
