/*
 * Keeps one virtual-time computer with the linked driver alive for the length of a test.
 * Construction resets the driver's globals, builds the computer and waits for a manager; tests
 * then add devices, connect clients and run code on simulated threads or the manager's work loop.
 * Destruction goes the other way in a fixed order: the services stop, the clients are released,
 * the computer goes and the globals are reset.
 */
#include "tests/kext/driver/DriverWorld.h"

#include "platform/kernel/Task.h"
#include "tests/kext/driver/DriverTestSupport.h"

#include <gtest/gtest.h>

namespace olbin::driver_test {

namespace {

// The one count fills all three audio values, and names are numbered from 1: Entry(2, "in") gives
// {2, 2, 2} with "in 1" and "in 2".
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
    sim::SimComputerOptions options = LinkedComputerOptions("driver-test", plist);
    options.isochronous = false;
    computer_ = std::make_unique<sim::SimComputer>(sim::SimComputerConfig{}, std::move(options));
    WaitForManager(machine());
    // Gives work that follows the manager's activation time to finish, such as the daemon poke,
    // which a test may check without running the machine further.
    run_for(10ms);
}

DriverWorld::~DriverWorld() {
    // The clients go once every service has stopped, before the driver unloads.
    machine().shutdown();
    for (RecordingUserClient* client : clients_) {
        client->release();
    }
    // Destroyed by hand because members otherwise outlive the destructor's body, and the globals
    // would then be reset with the driver still loaded.
    computer_.reset();
    ResetDriverGlobals();
}

// Neither path runs the machine, so a test has to settle or run it before the driver can have
// taken up the device.
SimNode& DriverWorld::add_device(sim::SimDeviceDescription description, bool plug) {
    const sim::SimDeviceId id = plug ? computer_->plug(std::move(description))
                                     : computer_->add_unplugged(std::move(description));
    return computer_->node(id);
}

bool DriverWorld::on_thread(std::function<void()> body) {
    return machine().run_thread("test", std::move(body), 60s);
}

bool DriverWorld::on_work_loop(std::function<void(OlbinFirewire&)> body) {
    return RunOnWorkLoop(machine(), std::move(body));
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
    // The client is given a bare pointer to this task, so the world keeps the task until after the
    // clients are released.
    tasks_.push_back(std::make_unique<task>());
    task_t owner = tasks_.back().get();
    RecordingUserClient* client = new RecordingUserClient;
    bool started = false;
    on_thread([&] {
        // The chain stops at the first step that fails, so `start` is not reached by a client that
        // was not initialised and attached.
        started =
            client->initWithTask(owner, nullptr, 0) && client->attach(bus) && client->start(bus);
    });
    if (!started) {
        // Gives up the reference that `new` created. On success that reference stays with
        // `clients_` until the destructor.
        client->release();
        return nullptr;
    }
    clients_.push_back(client);
    return client;
}

size_t DriverWorld::log_count(const std::string& text) const {
    return LogCount(computer_->machine(), text);
}

} // namespace olbin::driver_test
