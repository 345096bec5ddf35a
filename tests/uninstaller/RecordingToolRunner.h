// A tool runner that runs nothing: it records every tool the uninstaller asks for, writes a
// "[run] ARGV" line into a transcript (the same stream as the uninstaller's log, so the order of
// log lines and tools shows), and answers with the lines and status it was given.
#pragma once

#include "uninstaller/ToolRunner.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace olbin::uninstaller::testing {

class RecordingToolRunner final : public ToolRunner {
public:
    explicit RecordingToolRunner(std::ostream& transcript) : transcript_(transcript) {}

    // A run with exactly this argument vector prints `lines` and ends with `status`; any other
    // run prints nothing and succeeds.
    void answer(const std::vector<std::string>& argv, std::vector<std::string> lines,
                int status = 0);
    // A run with exactly this argument vector cannot be started.
    void cannot_start(const std::vector<std::string>& argv);

    const std::vector<ToolRun>& runs() const { return runs_; }
    // Each recorded argument vector, its parts joined by blanks.
    std::vector<std::string> commands() const;

    // ^ToolRunner
    ToolResult run(const ToolRun& tool) override;

private:
    std::ostream& transcript_;
    std::map<std::vector<std::string>, ToolResult> answers_;
    std::vector<ToolRun> runs_;
};

std::string joined(const std::vector<std::string>& argv);

} // namespace olbin::uninstaller::testing
