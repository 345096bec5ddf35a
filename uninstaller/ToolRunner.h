// How the uninstaller starts the command-line tools it needs (find, lsbom, pkgutil, rm and the
// elevation program): each as a child process with its arguments as separate strings, never
// through a shell, always awaited. The run's logic sees only this interface, so its tests can
// record what would be run and answer for the tools.
//
// Which thread: the uninstaller is single-threaded; a runner is used from that one thread.
#pragma once

#include <string>
#include <vector>

namespace olbin::uninstaller {

// One tool to run. argv[0] is the program: a path, or a bare name looked up in PATH.
struct ToolRun {
    std::vector<std::string> argv;
    // Read the child's standard output as lines; otherwise it shares the uninstaller's.
    bool read_output = false;
    // Send the child's standard error to /dev/null; otherwise it shares the uninstaller's.
    bool discard_errors = false;
};

struct ToolResult {
    // False when the child could not be started; it then produced no lines.
    bool started = false;
    // The child's exit status; a child killed by a signal counts as 128 + the signal.
    int exit_status = -1;
    // Its standard output split at line feeds, each line without its line feed (read_output only).
    std::vector<std::string> lines;

    bool succeeded() const { return started && exit_status == 0; }
};

class ToolRunner {
public:
    virtual ~ToolRunner() = default;

    // Runs the tool to its end and returns how it ended. The child's standard input is
    // /dev/null, so no tool reads the answers meant for the uninstaller.
    virtual ToolResult run(const ToolRun& tool) = 0;
};

} // namespace olbin::uninstaller
