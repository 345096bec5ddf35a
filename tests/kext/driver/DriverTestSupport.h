// What every simulated computer with the driver linked in does the same way: starting the
// driver's process-wide globals afresh, loading the driver, running work on its manager's work
// loop, waiting for the bus to settle and counting kernel log lines.
//
// All calls come from the test's thread while the machine is not running.
#pragma once

#include "kext/OlbinFirewire.h"
#include "kext/loader/DriverLoader.h"
#include "platform/kernel/Machine.h"

#include <functional>
#include <string>

namespace olbin::driver_test {

// Clears the driver's process-wide globals, which every computer of a test program shares.
void ResetDriverGlobals();

// Loads the driver's linked classes into `machine` with the property list `plist` and runs until
// a bus manager is active; a failure is the test's.
void LoadLinkedDriver(kernel::Machine& machine, driver::DriverLoader& loader,
                      const std::string& plist);

// Runs `body` on the active manager's work loop (gated) from a simulated thread; false without a
// manager or when the thread did not finish within a minute.
bool RunOnWorkLoop(kernel::Machine& machine, std::function<void(OlbinFirewire&)> body);

// True when the watchdog has no countdown or request left and the restart of the last request it
// saw settled the bus (the interface is ready).
bool DriverSettled();

// Kernel log lines of `machine` containing `text`.
size_t LogCount(kernel::Machine& machine, const std::string& text);

} // namespace olbin::driver_test
