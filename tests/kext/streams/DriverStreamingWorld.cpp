/*
 * Runs the linked driver and simulated devices on one virtual-time computer for a test.
 * Construction returns only after waiting for the driver's manager, which the work-loop calls
 * depend on. Plugged devices are kept by id in devices_, in plug order, and test indexes go
 * through that list.
 */
#include "tests/kext/streams/DriverStreamingWorld.h"

#include "tests/kext/driver/DriverTestSupport.h"

#include <gtest/gtest.h>

namespace olbin::sim::test {

DriverStreamingWorld::DriverStreamingWorld() {
    driver_test::ResetDriverGlobals();
    // Built on clean globals, since the driver classes linked into the test share them with the
    // worlds before.
    computer_ = std::make_unique<SimComputer>(
        SimComputerConfig{},
        driver_test::LinkedComputerOptions("sim-streaming", OLBIN_DRIVER_PLIST));
    driver_test::WaitForManager(machine());
}

DriverStreamingWorld::~DriverStreamingWorld() {
    // The devices' streams leave the bus first; the driver's go as the machine shuts down.
    computer_.reset();
    // Must follow the computer's shutdown, during which the driver still runs.
    driver_test::ResetDriverGlobals();
}

SimBusStreaming& DriverStreamingWorld::streaming() {
    SimBusStreaming* streaming = nullptr;
    // The pointer outlives the callback, so use it only while the machine stands still.
    computer_->with_streaming(0, [&streaming](SimBusStreaming& s) { streaming = &s; });
    return *streaming;
}

const SimDeviceStreams& DriverStreamingWorld::streams(size_t index) {
    const SimDeviceStreams* streams = nullptr;
    computer_->with_device_streams(devices_.at(index),
                                   [&streams](const SimDeviceStreams& s) { streams = &s; });
    return *streams;
}

SimDevice& DriverStreamingWorld::add_device(SimDeviceDescription description,
                                            SimStreamOptions options) {
    devices_.push_back(computer_->plug(std::move(description), std::move(options)));
    return device(devices_.size() - 1);
}

bool DriverStreamingWorld::on_work_loop(std::function<void(OlbinFirewire&)> body) {
    return driver_test::RunOnWorkLoop(machine(), std::move(body));
}

bool DriverStreamingWorld::settle(kernel::Nanos limit) {
    return computer_->run_until(driver_test::DriverSettled, limit);
}

void DriverStreamingWorld::bus_reset() {
    computer_->bus_reset(0);
}

void DriverStreamingWorld::set_rate(uint32_t clock) {
    // The outer check shows the body ran; the inner one checks the driver's answer.
    EXPECT_TRUE(on_work_loop(
        [clock](OlbinFirewire& m) { EXPECT_EQ(m.SetNewSamplingRate(clock), kIOReturnSuccess); }));
}

} // namespace olbin::sim::test
