/*
 * Prepares a simulated computer to run the driver from the test program itself, waits for the
 * driver's bus manager and searches the kernel log. The options carry the driver's register and
 * isochronous attach functions instead of a module path. A caller builds the computer from them
 * first, then waits on its machine, because the manager appears only as that machine runs.
 */
#include "tests/kext/driver/DriverTestSupport.h"

#include "shared/driver_module.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>

namespace olbin::driver_test {

using namespace std::chrono_literals;

sim::SimComputerOptions LinkedComputerOptions(const std::string& name, const std::string& plist) {
    sim::SimComputerOptions options;
    options.name = name;
    // The variable's presence is what counts, so even a value of 0 or an empty one turns the echo
    // on.
    options.echo_log = std::getenv("OLBIN_ECHO_LOG") != nullptr;
    options.driver_plist = plist;
    options.linked_driver = &OlbinFirewireModuleRegister;
    options.linked_attach_isoch = &OlbinFirewireAttachIsochBus;
    options.listening_sockets = {kLaunchDaemonSocketPath};
    return options;
}

void WaitForManager(kernel::Machine& machine) {
    if (!machine.run_until([] { return driver::testing::ActiveManager() != nullptr; }, 5s)) {
        // This failure does not end the test or throw: the caller carries on and may find no
        // manager.
        ADD_FAILURE() << "no bus manager became active";
    }
}

size_t LogCount(kernel::Machine& machine, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : machine.log().lines()) {
        // A line that holds the text several times still counts once.
        if (line.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

} // namespace olbin::driver_test
