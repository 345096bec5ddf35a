// The loadable driver: each simulated computer loads a private copy of the module, so two
// computers in one process each get an active bus manager of their own, side by side or one
// after another.
#include "kext/loader/DriverLoader.h"
#include "platform/firewire/FireWireBus.h"
#include "platform/firewire/IOFireWireController.h"
#include "platform/kernel/Machine.h"
#include "shared/vorl_constants.h"
#include "sim/device/SimDeviceDescription.h"
#include "tests/kext/driver/SimNode.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace olbin::driver_test {
namespace {

using namespace std::chrono_literals;

// One computer with the module loaded and one device plugged.
struct Computer {
    explicit Computer(const std::string& name, uint32_t serial) {
        kernel::MachineOptions options;
        options.name = name;
        machine = std::make_unique<kernel::Machine>(options);
        bus = std::make_unique<firewire::FireWireBus>(machine->scheduler());
        machine->run_thread(
            "setup", [this] { IOFireWireController::create(*bus, IOService::getServiceRoot()); });
        loaded = loader.load_module(*machine, OLBIN_DRIVER_MODULE, OLBIN_DRIVER_PLIST, &error);
        sim::SimDeviceDescription d;
        d.guid = sim::make_guid(pelm::vorl::kDeviceVendorId, 1, serial);
        sim::SimStreamEntry entry;
        entry.audio = {2, 2, 2};
        entry.names = {"a", "b"};
        d.transmitters = {entry};
        d.receivers = {entry};
        node = std::make_unique<SimNode>(*bus, d);
        kernel::Machine::Scope scope(*machine);
        node->plug();
    }
    ~Computer() {
        machine->shutdown();
        loader.unload();
    }
    bool claimed() const { return node->device().owner_address() != 0xFFFF'0000'0000'0000ull; }

    std::unique_ptr<kernel::Machine> machine;
    std::unique_ptr<firewire::FireWireBus> bus;
    std::unique_ptr<SimNode> node;
    driver::DriverLoader loader;
    bool loaded = false;
    std::string error;
};

TEST(DriverModuleTest, TwoComputersSideBySideEachHaveAnActiveManager) {
    Computer first("first", 1);
    Computer second("second", 2);
    ASSERT_TRUE(first.loaded) << first.error;
    ASSERT_TRUE(second.loaded) << second.error;
    EXPECT_NE(first.loader.module_handle(), second.loader.module_handle());

    EXPECT_TRUE(first.machine->run_until([&] { return first.claimed(); }, 10s));
    EXPECT_TRUE(second.machine->run_until([&] { return second.claimed(); }, 10s));

    for (Computer* c : {&first, &second}) {
        EXPECT_TRUE(c->machine->log().contains("Olbin Firewire IO - 4.2.1.40723 beta"));
        EXPECT_FALSE(c->machine->log().contains("another bus manager is active"));
        EXPECT_TRUE(c->machine->log().contains("Olbin Engineering Ltd. Model A guid:"));
    }
}

TEST(DriverModuleTest, ComputersOneAfterAnotherStartAfresh) {
    for (uint32_t serial = 1; serial <= 2; ++serial) {
        Computer computer("computer " + std::to_string(serial), serial);
        ASSERT_TRUE(computer.loaded) << computer.error;
        EXPECT_TRUE(computer.machine->run_until([&] { return computer.claimed(); }, 10s));
        EXPECT_FALSE(computer.machine->log().contains("another bus manager is active"));
    }
}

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
    EXPECT_EQ(machine.classes().find("OlbinFirewire"), nullptr);
    machine.shutdown();
}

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
