// One run of the uninstaller: the system version, the confirmation, the receipt pass over
// ROOT/Library/Receipts, the package pass over ROOT's package database (10.6 and later), and
// the final text. Every step is reported on the log (the standard error stream) with the
// "Olbin Firewire IO Uninstaller:" prefix; the confirmation and the final texts, the terminal
// form of the alerts, go to `out`.
//
// Removals and forgets run with administrator rights, asked for once at the first record: as
// the tool itself when the effective uid is 0, otherwise as `ELEVATE -n TOOL ARGS...` once
// `ELEVATE -n true` has succeeded. Every child is awaited; a failed removal or forget is
// reported and makes the run end with exit status 1 after the other records are processed.
//
// Which thread: one; an Uninstaller is used for one run.
#pragma once

#include "uninstaller/SystemVersion.h"
#include "uninstaller/ToolRunner.h"

#include <iosfwd>
#include <string>
#include <sys/types.h>
#include <vector>

namespace olbin::uninstaller {

struct UninstallerSettings {
    // The receipts root, laid out like a macOS volume: absolute and resolved (no symbolic
    // links, no "." or ".." parts, no trailing "/").
    std::string root = "/";
    // The folder holding the lsbom and pkgutil stand-ins.
    std::string tools_folder;
    // The elevation program, a path or a name looked up in PATH (sudo or a stand-in for it).
    std::string elevate = "sudo";
    uid_t effective_uid = 0;
};

class Uninstaller {
public:
    // `answers` gives the confirmation's answer line; `out` takes the alert texts, `log` the
    // prefixed step lines.
    Uninstaller(UninstallerSettings settings, ToolRunner& tools, std::istream& answers,
                std::ostream& out, std::ostream& log);

    // The whole run. Returns the exit status: 0, or 1 when the authorisation failed (nothing
    // removed) or something could not be removed or forgotten.
    int run(const SystemVersion& system);

private:
    enum class Authorization { none, as_root, elevated, refused };

    bool confirmed();
    // Asks for administrator rights when the run has none yet; false when they were refused
    // (the run then ends at once).
    bool authorised();
    bool Authenticate();

    // Each false when the authorisation was refused.
    bool receipt_pass();
    bool package_pass();

    std::vector<std::string> read_lines(std::vector<std::string> argv, bool discard_errors);
    // The receipt bundle's removal is announced by its own line, so it writes no "Removing".
    enum class Announce { no, yes };
    void remove(const std::string& path, Announce announce);
    ToolResult run_privileged(std::vector<std::string> argv);
    std::string below_root(const std::string& relative) const;
    std::string tool(const char* name) const;
    void log_line(const std::string& text);

    UninstallerSettings settings_;
    ToolRunner& tools_;
    std::istream& answers_;
    std::ostream& out_;
    std::ostream& log_;
    Authorization authorization_ = Authorization::none;
    bool processed_ = false;
    bool failed_ = false;
};

} // namespace olbin::uninstaller
