#include "tests/kext/driver/DriverWorld.h"

#include "platform/firewire/IOFireWireController.h"
#include "platform/kernel/Task.h"
#include "tests/kext/driver/DriverTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace olbin::driver_test {

namespace {

sim::SimStreamEntry Entry(uint32_t channels, const std::string& prefix) {
    sim::SimStreamEntry entry;
    entry.audio = {channels, channels, channels};
    for (uint32_t i = 1; i <= channels; ++i) {
        entry.names.push_back(prefix + " " + std::to_string(i));
    }
    return entry;
}

} // namespace

sim::SimDeviceDescription Describe(uint32_t product, uint32_t serial) {
    sim::SimDeviceDescription d;
    d.guid = sim::make_guid(pelm::vorl::kDeviceVendorId, product, serial);
    d.transmitters = {Entry(2, "in")};
    d.receivers = {Entry(2, "out")};
    d.nickname = "device " + std::to_string(serial);
    return d;
}

void RecordingUserClient::SendEventNotification(pelm::vorl::BUS_NOTIFICATION event) {
    events.push_back(event);
}

DriverWorld::DriverWorld(const std::string& plist) {
    // A fresh computer: the driver's globals are the program's, shared by successive worlds.
    ResetDriverGlobals();

    kernel::MachineOptions options;
    options.name = "driver-test";
    // OLBIN_ECHO_LOG=1 copies the kernel log to stderr while a test runs.
    options.echo_log = std::getenv("OLBIN_ECHO_LOG") != nullptr;
    machine_ = std::make_unique<kernel::Machine>(options);
    bus_ = std::make_unique<firewire::FireWireBus>(machine_->scheduler());
    machine_->sockets().listen(kLaunchDaemonSocketPath);
    on_thread(
        [this] { controller_ = IOFireWireController::create(*bus_, IOService::getServiceRoot()); });
    LoadLinkedDriver(*machine_, loader_, plist);
    run_for(10ms);
}

DriverWorld::~DriverWorld() {
    machine_->shutdown();
    for (RecordingUserClient* client : clients_) {
        client->release();
    }
    loader_.unload();
    gpOlbinFirewire = nullptr;
}

uint32_t DriverWorld::add_controller() {
    const uint32_t index = static_cast<uint32_t>(more_buses_.size()) + 1;
    firewire::FireWireBusOptions options;
    options.local_guid = kLocalGuidBase + index;
    more_buses_.push_back(std::make_unique<firewire::FireWireBus>(machine_->scheduler(), options));
    firewire::FireWireBus& bus = *more_buses_.back();
    on_thread([&bus] { IOFireWireController::create(bus, IOService::getServiceRoot()); });
    return index;
}

SimNode& DriverWorld::add_device(sim::SimDeviceDescription description, bool plug) {
    const uint32_t controller = description.controller;
    if (controller > more_buses_.size()) {
        ADD_FAILURE() << "no controller " << controller;
    }
    firewire::FireWireBus& bus =
        controller == 0 || controller > more_buses_.size() ? *bus_ : *more_buses_[controller - 1];
    nodes_.push_back(std::make_unique<SimNode>(bus, std::move(description)));
    SimNode& node = *nodes_.back();
    if (plug) {
        kernel::Machine::Scope scope(*machine_);
        node.plug();
    }
    return node;
}

bool DriverWorld::on_thread(std::function<void()> body) {
    return machine_->run_thread("test", std::move(body), 60s);
}

bool DriverWorld::on_work_loop(std::function<void(OlbinFirewire&)> body) {
    return RunOnWorkLoop(*machine_, std::move(body));
}

bool DriverWorld::settle(Nanos limit) {
    return run_until(DriverSettled, limit);
}

uint32_t DriverWorld::device_count() const {
    OlbinFirewire* m = manager();
    return m == nullptr ? 0 : m->DeviceCount();
}

RecordingUserClient* DriverWorld::connect() {
    OlbinFirewire* bus = manager();
    if (bus == nullptr) {
        return nullptr;
    }
    tasks_.push_back(std::make_unique<task>());
    task_t owner = tasks_.back().get();
    RecordingUserClient* client = new RecordingUserClient;
    bool started = false;
    on_thread([&] {
        started =
            client->initWithTask(owner, nullptr, 0) && client->attach(bus) && client->start(bus);
    });
    if (!started) {
        client->release();
        return nullptr;
    }
    clients_.push_back(client);
    return client;
}

size_t DriverWorld::log_count(const std::string& text) const {
    return LogCount(*machine_, text);
}

} // namespace olbin::driver_test
