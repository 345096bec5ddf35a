/*
 * Stands in for running real tools: it records each command and replies from a table. Tests fill
 * the table with answer or cannot_start beforehand, run looks up the exact argument list, and
 * commands gives back what was run, in order.
 */
#include "RecordingToolRunner.h"

namespace olbin::uninstaller::testing {

// Adds no quotes, so {"a b"} and {"a", "b"} look alike here; the table is keyed by the list itself
// and keeps them apart.
std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& argument : argv) {
        text += (text.empty() ? "" : " ") + argument;
    }
    return text;
}

void RecordingToolRunner::answer(const std::vector<std::string>& argv,
                                 std::vector<std::string> lines, int status) {
    answers_[argv] = ToolResult{true, status, std::move(lines)};
}

void RecordingToolRunner::cannot_start(const std::vector<std::string>& argv) {
    answers_[argv] = ToolResult{};
}

std::vector<std::string> RecordingToolRunner::commands() const {
    std::vector<std::string> commands;
    for (const ToolRun& tool : runs_) {
        commands.push_back(joined(tool.argv));
    }
    return commands;
}

ToolResult RecordingToolRunner::run(const ToolRun& tool) {
    runs_.push_back(tool);
    transcript_ << "[run] " << joined(tool.argv) << '\n';
    const auto answer = answers_.find(tool.argv);
    // A command without a prepared answer succeeds with status 0 and no lines.
    ToolResult result = answer != answers_.end() ? answer->second : ToolResult{true, 0, {}};
    if (!tool.read_output) {
        // Clears only the copy, so the stored answer keeps its lines for a later run.
        result.lines.clear();
    }
    return result;
}

} // namespace olbin::uninstaller::testing
