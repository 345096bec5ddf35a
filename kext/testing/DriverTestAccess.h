// The driver's test support: the one way programs that link the driver's classes (its unit
// tests, the packet-engine benchmarks and fuzz harnesses) reach its inside. It starts the
// process-wide globals afresh, finds the active bus manager, runs work on its work loop, tells
// when the bus has settled, and sets the requested clock as a restored setting would. Nothing
// but such test programs links it; the simulator reaches the driver through its module's
// entries only (shared/driver_module.h).
//
// Threads: the test's thread while the machine is not running, except where a call says it
// runs on the work loop.
#pragma once

#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "platform/kernel/Machine.h"

#include <functional>

namespace olbin::driver::testing {

// Clears the driver's process-wide globals, which every computer of a test program shares.
void ResetDriverGlobals();

// The active bus manager, or null.
OlbinFirewire* ActiveManager();

// Runs `body` on the active manager's work loop (gated) from a simulated thread of `machine`;
// false without a manager or when the thread did not finish within a minute.
bool RunOnWorkLoop(kernel::Machine& machine, std::function<void(OlbinFirewire&)> body);

// True when the watchdog has no countdown or request left and the restart of the last request
// it saw settled the bus (the interface is ready).
bool DriverSettled();

// Sets the requested clock (and its rate) and source as a restored setting would, without the
// setters' checks, and requests a restart. Work loop.
void RequestClock(OlbinFirewire& manager, uint32_t clock, uint32_t sync);

} // namespace olbin::driver::testing
