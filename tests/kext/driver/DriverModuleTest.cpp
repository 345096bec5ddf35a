// The loadable driver: each simulated computer loads a private copy of the module, so two
// computers in one process each get an active bus manager of their own, side by side or one
// after another.
#include "kext/loader/DriverLoader.h"
#include "platform/kernel/Machine.h"
#include "shared/vorl_constants.h"
#include "sim/computer/SimComputer.h"
#include "sim/device/SimDeviceDescription.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace olbin::driver_test {
namespace {

using namespace std::chrono_literals;

// One computer with its own copy of the module loaded and one device plugged.
struct Computer {
    // A failure to load is kept in `error` instead of escaping, so that the test can report it.
    // Tests must assert `loaded` before they call claimed() or module_handle(), since both
    // dereference `computer`, which stays null after a failure.
    explicit Computer(const std::string& name, uint32_t serial) {
        sim::SimComputerOptions options;
        options.name = name;
        options.driver_module = OLBIN_DRIVER_MODULE;
        options.driver_plist = OLBIN_DRIVER_PLIST;
        sim::SimDeviceDescription d;
        // The serial goes into the guid, so computers built with serials 1 and 2 carry devices
        // with different guids.
        d.guid = sim::make_guid(pelm::vorl::kDeviceVendorId, 1, serial);
        sim::SimStreamEntry entry;
        entry.audio = {2, 2, 2};
        entry.names = {"a", "b"};
        d.transmitters = {entry};
        d.receivers = {entry};
        sim::SimComputerConfig config;
        config.devices = {d};
        try {
            computer = std::make_unique<sim::SimComputer>(config, options);
            machine = &computer->machine();
            // Set last, so an exception from the construction above leaves it false and `machine`
            // null.
            loaded = true;
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    // An owner address with the top 16 bits set and the rest zero is read as unowned; any other
    // value counts as claimed. The first device is the one looked at, which is enough because the
    // constructor configures just one.
    bool claimed() const {
        return computer->node(computer->devices().front()).device().owner_address() !=
               0xFFFF'0000'0000'0000ull;
    }
    void* module_handle() const { return computer->driver().module_handle(); }

    std::unique_ptr<sim::SimComputer> computer;
    // Points into `computer` and is valid no longer than it.
    kernel::Machine* machine = nullptr;
    bool loaded = false;
    std::string error;
};

TEST(DriverModuleTest, TwoComputersSideBySideEachHaveAnActiveManager) {
    Computer first("first", 1);
    Computer second("second", 2);
    ASSERT_TRUE(first.loaded) << first.error;
    ASSERT_TRUE(second.loaded) << second.error;
    // A system loader that opens the same library twice hands back the same handle, so different
    // handles mean two images, each with globals of its own.
    EXPECT_NE(first.module_handle(), second.module_handle());

    // The machines are driven in turn, not together. The first stays loaded while the second runs,
    // so the second manager starts with another one alive in the process.
    EXPECT_TRUE(first.machine->run_until([&] { return first.claimed(); }, 10s));
    EXPECT_TRUE(second.machine->run_until([&] { return second.claimed(); }, 10s));

    for (Computer* c : {&first, &second}) {
        EXPECT_TRUE(c->machine->log().contains("Olbin Firewire IO - 4.2.1.40723 beta"));
        EXPECT_FALSE(c->machine->log().contains("another bus manager is active"));
        EXPECT_TRUE(c->machine->log().contains("Olbin Engineering Ltd. Model A guid:"));
    }
}

TEST(DriverModuleTest, ComputersOneAfterAnotherStartAfresh) {
    // The computer is destroyed at the end of each pass, so the second one loads after the first
    // has gone. State surviving from the first could show up as the log line about another active
    // manager.
    for (uint32_t serial = 1; serial <= 2; ++serial) {
        Computer computer("computer " + std::to_string(serial), serial);
        ASSERT_TRUE(computer.loaded) << computer.error;
        EXPECT_TRUE(computer.machine->run_until([&] { return computer.claimed(); }, 10s));
        EXPECT_FALSE(computer.machine->log().contains("another bus manager is active"));
    }
}

// `error_part` need only occur somewhere in the message, which leaves room for paths and system
// error text around it.
struct LoadFailureCase {
    const char* name;
    const char* module;
    const char* plist;
    const char* error_part;
};

class LoadFailureTest : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(LoadFailureTest, NothingStaysLoaded) {
    const LoadFailureCase& c = GetParam();
    kernel::Machine machine;
    driver::DriverLoader loader;
    std::string error;
    EXPECT_FALSE(loader.load_module(machine, c.module, c.plist, &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_FALSE(loader.loaded());
    // The class must be absent from the machine's table even where loading fails at a later step,
    // as with the missing property list.
    EXPECT_EQ(machine.classes().find("OlbinFirewire"), nullptr);
    machine.shutdown();
}

// The notAModule case passes the property list as the module: a file that exists but cannot be
// loaded as code, so its error differs from that of the missing file. The missingPlist case pairs
// a real module with a bad path, which leaves the list as the one cause of failure.
INSTANTIATE_TEST_SUITE_P(
    Inputs, LoadFailureTest,
    ::testing::Values(LoadFailureCase{"missingModule", "/nonexistent/OlbinFirewire.so",
                                      OLBIN_DRIVER_PLIST, "cannot be copied"},
                      LoadFailureCase{"notAModule", OLBIN_DRIVER_PLIST, OLBIN_DRIVER_PLIST,
                                      "OlbinFirewire"},
                      LoadFailureCase{"missingPlist", OLBIN_DRIVER_MODULE,
                                      "/nonexistent/Info.plist", "cannot be read"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace olbin::driver_test
