// Runs a program of ours to its end: its standard input from a given text (or /dev/null), its
// output and errors collected, optionally as another user (when the test runs as root).
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace olbin::uninstaller::testing {

struct ProgramRun {
    // The exit status, or -1 when the program did not exit normally.
    int exit_status = -1;
    std::string out;
    std::string err;
};

struct ProgramUser {
    uid_t uid;
    gid_t gid;
};

struct ProgramOptions {
    std::vector<std::string> arguments;
    // The standard input; /dev/null when absent.
    std::optional<std::string> input;
    // Added to (or replacing in) the test's own environment.
    std::vector<std::pair<std::string, std::string>> environment;
    std::optional<ProgramUser> user;
};

ProgramRun run_program(const std::string& program, const ProgramOptions& options);

// The user the integration tests run the uninstaller as: "nobody" when the tests run as root
// (so a run that went wrong could touch only what that user owns), otherwise nobody else.
std::optional<ProgramUser> unprivileged_user();

// `program` where that user can run it: as root, a copy of the programs of its folder (the
// uninstaller finds its tools beside itself) in a world-readable temporary folder made once per
// process, since the build tree may lie below folders "nobody" cannot enter; otherwise `program`.
std::string reachable_program(const std::string& program);

std::vector<std::string> lines_of(const std::string& text);

} // namespace olbin::uninstaller::testing
