/*
 * Reaches into the driver's globals and the active manager's members for tests; gpOlbinFirewire
 * links the two, and while it is null RunOnWorkLoop and DriverSettled answer false.
 */
#include "kext/testing/DriverTestAccess.h"

#include "platform/kernel/IOWorkLoop.h"

#include <chrono>

namespace olbin::driver::testing {

using namespace std::chrono_literals;

// The manager is only forgotten here, not released.
void ResetDriverGlobals() {
    gpOlbinFirewire = nullptr;
    sMainInterfaceSelected = 0;
    gSAOlbinFirewire = 0;
    gCACOlbinFirewire = 0;
}

OlbinFirewire* ActiveManager() {
    return gpOlbinFirewire;
}

bool RunOnWorkLoop(kernel::Machine& machine, std::function<void(OlbinFirewire&)> body) {
    OlbinFirewire* manager = gpOlbinFirewire;
    if (manager == nullptr) {
        return false;
    }
    return machine.run_thread(
        "test",
        [manager, &body] {
            manager->getWorkLoop()->runAction(
                [](OSObject* target, void* arg, void*, void*, void*) -> IOReturn {
                    // runAction is given a lambda without captures, so body travels as the first
                    // argument and the manager as the target.
                    auto* fn = static_cast<std::function<void(OlbinFirewire&)>*>(arg);
                    (*fn)(*static_cast<OlbinFirewire*>(target));
                    return kIOReturnSuccess;
                },
                manager, &body);
        },
        60s);
}

bool DriverSettled() {
    const OlbinFirewire* m = gpOlbinFirewire;
    // settle_ticks stays all ones from the tick that saw the last request until the bus
    // settled, also while that tick still stops streaming.
    return m != nullptr && m->restart_requests == m->restart_requests_seen &&
           m->settle_ticks_left == 0 && m->settle_ticks != kNotSettled &&
           m->InterfaceReady() == 1 && m->restart_in_progress == 0;
}

// A clock index outside the rate table gets rate 1 instead of a read past the table's end. The
// restart is requested last, when all three values are in place.
void RequestClock(OlbinFirewire& manager, uint32_t clock, uint32_t sync) {
    manager.requested_clock = clock;
    manager.requested_rate =
        clock < pelm::vorl::kClockRateCount ? pelm::vorl::kClockRatesHz[clock] : 1;
    manager.requested_sync = sync;
    manager.RequestStreamingRestart(false);
}

} // namespace olbin::driver::testing
