#include "DriverStreamingWorld.h"

#include "kext/VorlIsochFamily.h"
#include "platform/firewire/IOFireWireController.h"
#include "tests/kext/driver/DriverTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace olbin::sim::test {

DriverStreamingWorld::DriverStreamingWorld() {
    driver_test::ResetDriverGlobals();

    kernel::MachineOptions options;
    options.name = "sim-streaming";
    options.echo_log = std::getenv("OLBIN_ECHO_LOG") != nullptr;
    machine_ = std::make_unique<kernel::Machine>(options);
    bus_ = std::make_unique<firewire::FireWireBus>(machine_->scheduler());
    isoch_ = std::make_unique<firewire::FireWireIsochBus>(machine_->scheduler());
    streaming_ = std::make_unique<SimBusStreaming>(*isoch_);
    EXPECT_TRUE(VorlAttachIsochBus(*bus_, isoch_.get()));
    machine_->sockets().listen(kLaunchDaemonSocketPath);
    machine_->run_thread("test", [this] {
        controller_ = IOFireWireController::create(*bus_, IOService::getServiceRoot());
    });
    driver_test::LoadLinkedDriver(*machine_, loader_, OLBIN_DRIVER_PLIST);
}

DriverStreamingWorld::~DriverStreamingWorld() {
    // The devices' streams leave the bus first; the driver's go as the machine shuts down.
    streaming_.reset();
    machine_->shutdown();
    loader_.unload();
    VorlAttachIsochBus(*bus_, nullptr);
    gpOlbinFirewire = nullptr;
    gSAOlbinFirewire = 0;
}

SimDevice& DriverStreamingWorld::add_device(SimDeviceDescription description,
                                            SimStreamOptions options) {
    nodes_.push_back(std::make_unique<driver_test::SimNode>(*bus_, std::move(description)));
    kernel::Machine::Scope scope(*machine_);
    streaming_->add_device(nodes_.back()->device(), std::move(options));
    nodes_.back()->plug();
    return nodes_.back()->device();
}

bool DriverStreamingWorld::on_work_loop(std::function<void(OlbinFirewire&)> body) {
    return driver_test::RunOnWorkLoop(*machine_, std::move(body));
}

bool DriverStreamingWorld::settle(kernel::Nanos limit) {
    return machine_->run_until(driver_test::DriverSettled, limit);
}

void DriverStreamingWorld::bus_reset() {
    kernel::Machine::Scope scope(*machine_);
    bus_->reset();
}

void DriverStreamingWorld::set_rate(uint32_t clock) {
    EXPECT_TRUE(on_work_loop(
        [clock](OlbinFirewire& m) { EXPECT_EQ(m.SetNewSamplingRate(clock), kIOReturnSuccess); }));
}

} // namespace olbin::sim::test
