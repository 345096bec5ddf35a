/*
 * Runs a program with fork and execve and collects what it printed. Input and output go through
 * files in memory instead of pipes, so a child that prints a lot does not block while the parent
 * waits, and the parent reads everything after the child has ended. The argument and environment
 * lists are built before the fork, because the child may not allocate memory safely afterwards.
 * Two helpers choose an unprivileged user and a place from which that user can start the program.
 */
#include "ProgramProcess.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace olbin::uninstaller::testing {

namespace {

int memory_file(const char* name) {
    // The flag closes this descriptor on execve, while the copies made by dup2 do not inherit it
    // and stay open as the program's standard streams.
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("memfd_create failed");
    }
    return fd;
}

// Takes over the descriptor and closes it. The child's writes moved the file offset that both
// processes share, so reading has to go back to the start first. A read error other than an
// interruption ends the loop and keeps the text so far.
std::string read_all(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

std::vector<std::string>
environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& [name, value] : changes) {
            // The "=" belongs to the comparison: a change to PATH drops "PATH=/bin" but keeps
            // "PATHS=x".
            replaced = replaced || text.rfind(name + "=", 0) == 0;
        }
        if (!replaced) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The result points into the given strings, so they must outlive it and stay unchanged. execve
// finds the end of the list by the closing null pointer.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::optional<ProgramUser> unprivileged_user() {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    const passwd* nobody = ::getpwnam("nobody");
    // Throws rather than falling back, as the caller would otherwise go on as root.
    if (nobody == nullptr || nobody->pw_uid == 0) {
        throw std::runtime_error("no unprivileged user to run the uninstaller as");
    }
    return ProgramUser{nobody->pw_uid, nobody->pw_gid};
}

std::string reachable_program(const std::string& program) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
        return program;
    }
    // Initialised once, by the first call that succeeds, and from that call's folder. Later calls
    // only swap in their file name, so their programs must come from the same folder as the first.
    static const fs::path copies = [&] {
        char pattern[] = "/tmp/olbin-uninstaller-programs.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot make a folder for the program copies");
        }
        const fs::path folder = pattern;
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(program).parent_path())) {
            if (entry.is_regular_file()) {
                fs::copy_file(entry.path(), folder / entry.path().filename());
            }
        }
        // mkdtemp gives access to the owner alone; others need read and execute rights to enter
        // the folder and start the copies.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        // Static, so that the lambda for atexit can use it without a capture. It is complete
        // before the handler is registered, which means it is destroyed only after the handler has
        // run.
        static const fs::path removed_at_exit = folder;
        std::atexit([] {
            std::error_code ignored;  // a leftover copy in /tmp harms nothing
            fs::remove_all(removed_at_exit, ignored);
        });
        return folder;
    }();
    return (copies / fs::path(program).filename()).string();
}

ProgramRun run_program(const std::string& program, const ProgramOptions& options) {
    std::vector<std::string> argument_strings{program};
    argument_strings.insert(argument_strings.end(), options.arguments.begin(),
                            options.arguments.end());
    std::vector<std::string> environment_strings = environment_with(options.environment);
    std::vector<char*> argv = pointers(argument_strings);
    std::vector<char*> envp = pointers(environment_strings);

    int input = -1;
    if (options.input) {
        input = memory_file("stdin");
        // A short write counts as a failure too, so the program never runs on cut-off input.
        if (::write(input, options.input->data(), options.input->size()) !=
            static_cast<ssize_t>(options.input->size())) {
            throw std::runtime_error("cannot write the program's input");
        }
        ::lseek(input, 0, SEEK_SET);
    } else {
        input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    const int out = memory_file("stdout");
    const int err = memory_file("stderr");

    const pid_t child = ::fork();
    // The child reports its own failures by exit status: 126 when the preparation fails, 127 when
    // execve does. The caller sees these like any status of the program itself.
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->gid) != 0 ||
                             ::setuid(options.user->uid) != 0)) {
            ::_exit(126);
        }
        // The tests' own folder may be closed to that user; find restores its start folder.
        if (options.user && ::chdir("/") != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(input);
    if (child < 0) {
        ::close(out);
        ::close(err);
        throw std::runtime_error("fork failed");
    }
    int status = 0;
    // A signal can interrupt the wait, in which case the child is still running and has to be
    // waited for again.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ProgramRun run;
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_all(out);
    run.err = read_all(err);
    return run;
}

} // namespace olbin::uninstaller::testing
