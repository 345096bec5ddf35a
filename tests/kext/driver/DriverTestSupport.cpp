#include "tests/kext/driver/DriverTestSupport.h"

#include "kext/OlbinFirewireModule.h"
#include "platform/kernel/IOWorkLoop.h"

#include <chrono>
#include <gtest/gtest.h>

namespace olbin::driver_test {

using namespace std::chrono_literals;

void ResetDriverGlobals() {
    gpOlbinFirewire = nullptr;
    sMainInterfaceSelected = 0;
    gSAOlbinFirewire = 0;
    gCACOlbinFirewire = 0;
}

void LoadLinkedDriver(kernel::Machine& machine, driver::DriverLoader& loader,
                      const std::string& plist) {
    std::string error;
    if (!loader.load_linked(machine, &OlbinFirewireModuleRegister, plist, &error)) {
        ADD_FAILURE() << "driver not loaded: " << error;
    }
    if (!machine.run_until([] { return gpOlbinFirewire != nullptr; }, 5s)) {
        ADD_FAILURE() << "no bus manager became active";
    }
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

size_t LogCount(kernel::Machine& machine, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : machine.log().lines()) {
        if (line.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

} // namespace olbin::driver_test
