// The real tool runner: posix_spawnp with an argument vector, the output read through a pipe.
#pragma once

#include "uninstaller/ToolRunner.h"

namespace olbin::uninstaller {

class SpawnToolRunner final : public ToolRunner {
public:
    // ^ToolRunner
    // An argument holding a NUL byte cannot be passed whole, so such a tool is not started.
    ToolResult run(const ToolRun& tool) override;
};

} // namespace olbin::uninstaller
