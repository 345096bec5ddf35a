// What every simulated computer with the driver linked in does the same way: the driver's test
// support (kext/testing), the computer's options for the linked driver, loading it, and
// counting kernel log lines.
//
// All calls come from the test's thread while the machine is not running.
#pragma once

#include "kext/testing/DriverTestAccess.h"
#include "sim/computer/SimComputer.h"

#include <string>

namespace olbin::driver_test {

using driver::testing::DriverSettled;
using driver::testing::ResetDriverGlobals;
using driver::testing::RunOnWorkLoop;

// A virtual-time computer named `name` with the driver's classes linked into the test program
// and loaded with the property list `plist`, the launch daemon's socket listening.
// OLBIN_ECHO_LOG=1 copies the kernel log to stderr while a test runs.
sim::SimComputerOptions LinkedComputerOptions(const std::string& name, const std::string& plist);

// Runs until a bus manager is active; a failure is the test's.
void WaitForManager(kernel::Machine& machine);

// Kernel log lines of `machine` containing `text`.
size_t LogCount(kernel::Machine& machine, const std::string& text);

} // namespace olbin::driver_test
