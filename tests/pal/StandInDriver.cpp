/*
 * Runs a simulated computer that publishes OlbinFirewire services and plugs a simulated FireWire
 * device for each GUID their records list. Services are made, terminated and notified in closures
 * run on one setup worker, while their records and request logs are copied under the service's
 * mutex. Devices are plugged and found by the controller before the records that list them can be
 * read. The default link is pointed at the socket last on the way up and taken away first on the
 * way down.
 */
#include "tests/pal/StandInDriver.h"

#include "platform/firewire/FireWireBus.h"
#include "platform/firewire/IOFireWireController.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Worker.h"
#include "sim/bus/SimNodeAdapter.h"
#include "sim/host/SimHostFireWire.h"
#include "sim/server/SocketServer.h"
#include "platform/trace/QLMTraceService.h"
#include "tests/pal/StandInDriverService.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <thread>

namespace olbin::pal::test {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

struct StandInDriver::State {
    trace::QLMTraceService* trace = nullptr;
    std::string directory;
    std::string path;
    kernel::Machine machine{kernel::MachineOptions{kernel::ClockMode::Real, "standin-driver"}};
    std::unique_ptr<kernel::Worker> setup;
    // Entries stay after terminate, so a test can still read a dead service's requests. Each
    // pointer holds the reference from its creation, released in the destructor.
    std::map<int, OlbinFirewire*> services;
    int next_service = 1;
    // The devices the services list, each a simulated device on the computer's FireWire bus,
    // so that the model's device objects read their registers as from a real bus. A device
    // stays plugged once listed.
    std::unique_ptr<firewire::FireWireBus> bus;
    std::map<uint64_t, std::unique_ptr<sim::SimNodeAdapter>> devices;
    sim::SimHostFireWire firewire;
    std::unique_ptr<sim::SocketServer> server;

    // An unknown handle throws std::out_of_range from at().
    OlbinFirewire& service(int handle) const { return *services.at(handle); }
    void plug_listed(const StandInRecords& records);
};

// Plugs the listed devices that are not on the bus yet, then waits for each to be found. It must
// be called from outside the setup worker, since it hands its work to that worker and waits for
// the result.
void StandInDriver::State::plug_listed(const StandInRecords& records) {
    std::vector<uint64_t> plugged;
    setup->call([&] {
        const uint32_t count = std::min<uint32_t>(records.config.device_count, kDeviceSlots);
        for (uint32_t i = 0; i < count; ++i) {
            const DEVICE_INFO& info = records.config.devices[i];
            // The map grows inside the loop, so a GUID listed twice in the same records is plugged
            // once as well.
            if (info.guid64 == kNoGuid64 || devices.count(info.guid64) != 0)
                continue;
            sim::SimDeviceDescription description;
            description.guid = info.guid64;
            // A nickname that fills its field has no terminating zero, so the length is bounded by
            // the field.
            description.nickname.assign(info.nickname, strnlen(info.nickname, kNicknameChars));
            auto adapter = std::make_unique<sim::SimNodeAdapter>(*bus, std::move(description));
            adapter->plug();
            devices.emplace(info.guid64, std::move(adapter));
            plugged.push_back(info.guid64);
        }
    });
    // The controller publishes a device once its bus reset's scan has found it.
    for (uint64_t guid : plugged) {
        // Each poll is a separate call on the worker, which leaves it free for other work between
        // polls.
        if (!eventually([&] { return setup->call([&] { return firewire.has_device(guid); }); }))
            throw std::runtime_error("a stand-in device did not appear on the FireWire bus");
    }
}

StandInDriver::StandInDriver() : state_(std::make_unique<State>()) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to the literal.
    char pattern[] = "/tmp/olbin-standin-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    state_->directory = pattern;
    state_->path = state_->directory + "/simhost.sock";
    // Both classes are registered before a service can exist, because publish names the client
    // class only by a string.
    state_->machine.classes().add(&OlbinFirewire::gMetaClass);
    state_->machine.classes().add(&OlbinFirewireStandInClient::gMetaClass);
    state_->setup = std::make_unique<kernel::Worker>(state_->machine, "standin-setup");
    state_->bus = std::make_unique<firewire::FireWireBus>(state_->machine.scheduler());
    // The registry keeps the controller; the machine's shutdown terminates it.
    if (state_->setup->call([&] {
            return IOFireWireController::create(*state_->bus, IOService::getServiceRoot());
        }) == nullptr)
        throw std::runtime_error("the stand-in's FireWire controller did not start");
    sim::SocketServerOptions options;
    options.path = state_->path;
    options.firewire = &state_->firewire;
    state_->server = std::make_unique<sim::SocketServer>(state_->machine, options);
    std::string error;
    if (!state_->server->start(error))
        throw std::runtime_error("socket server: " + error);
    // Comes after a successful start, so a link opened from now on finds a listening server.
    point_default_link(state_->path);
}

// Takes things down in dependency order: link, server, services, devices, worker, machine, and the
// bus after the adapters built on it.
StandInDriver::~StandInDriver() {
    point_default_link("");
    state_->server->stop();
    state_->setup->call([&] {
        if (state_->trace) {
            state_->trace->terminate(kIOServiceSynchronous);
            state_->trace->release();
        }
        for (auto& [handle, service] : state_->services) {
            // A test may have terminated the service already; its reference is still held and is
            // released either way.
            if (!service->isInactive())
                service->terminate(kIOServiceSynchronous);
            service->release();
        }
        for (auto& [guid, device] : state_->devices)
            device->unplug();
    });
    state_->setup.reset();
    state_->machine.shutdown();
    // The adapters were constructed with a reference to the bus, so they are destroyed before it.
    state_->devices.clear();
    state_->bus.reset();
    std::filesystem::remove_all(state_->directory);
}

const std::string& StandInDriver::socket_path() const { return state_->path; }

// Handles count up from 1 and are not reused, even after a service is terminated.
int StandInDriver::publish(const StandInRecords& records) {
    state_->plug_listed(records);
    OlbinFirewire* service = state_->setup->call([&] {
        auto* made = new OlbinFirewire;
        made->init();
        // Set without the mutex, which is possible because no client can find the service until
        // registerService below.
        made->records_ = records;
        made->setProperty(kIOUserClientClassKey, "OlbinFirewireStandInClient");
        IOService* root = state_->machine.root();
        made->attach(root);
        made->start(root);
        made->registerService(kIOServiceSynchronous);
        return made;
    });
    const int handle = state_->next_service++;
    state_->services[handle] = service;
    return handle;
}

void StandInDriver::terminate(int handle) {
    OlbinFirewire* service = &state_->service(handle);
    state_->setup->call([service] { service->terminate(kIOServiceSynchronous); });
}

void StandInDriver::set_records(int handle, const StandInRecords& records) {
    // Plugging comes first so that a client reading the new configuration can reach the devices it
    // lists.
    state_->plug_listed(records);
    OlbinFirewire& service = state_->service(handle);
    std::lock_guard lock(service.mutex);
    service.records_ = records;
}

// Returns a copy taken under the lock; changing it has no effect until it is passed to
// set_records.
StandInRecords StandInDriver::records(int handle) const {
    OlbinFirewire& service = state_->service(handle);
    std::lock_guard lock(service.mutex);
    return service.records_;
}

int StandInDriver::notify(int handle, uint32_t event) {
    OlbinFirewire* service = &state_->service(handle);
    return state_->setup->call([service, event] { return service->notify(event); });
}

std::vector<StandInRequest> StandInDriver::requests(int handle) const {
    OlbinFirewire& service = state_->service(handle);
    std::lock_guard lock(service.mutex);
    return service.requests_;
}

void StandInDriver::clear_requests(int handle) {
    OlbinFirewire& service = state_->service(handle);
    std::lock_guard lock(service.mutex);
    service.requests_.clear();
}

int StandInDriver::registered_clients(int handle) const {
    OlbinFirewire* service = &state_->service(handle);
    return state_->setup->call([service] { return service->registered_clients(); });
}

void StandInDriver::publish_trace_service(uint32_t magic, uint32_t standard_enable) {
    state_->setup->call([&] {
        trace::QLMTraceServiceOptions options;
        options.version_magic = magic;
        options.standard_enable = standard_enable;
        state_->trace = trace::QLMTraceService::publish(options);
    });
}

std::vector<StandInDriver::TracedMessage> StandInDriver::traced_standard() const {
    std::vector<TracedMessage> out;
    if (state_->trace == nullptr)
        return out;
    for (const auto& entry : state_->trace->entries(trace::TraceLog::Standard))
        out.push_back({entry.id, entry.cls, entry.args[0]});
    return out;
}

BUS_CONFIG standin_config(const std::vector<StandInDevice>& devices) {
    BUS_CONFIG config{};
    // The first listed device becomes the master, and an empty list gives kNoGuid64.
    config.master_guid64 = devices.empty() ? kNoGuid64 : devices.front().guid;
    config.sync = SYNC_INTERNAL;
    config.clock = CLOCK_48000;
    config.clock_caps = 0x7F;
    config.sync_caps = 1u << SYNC_INTERNAL;
    // The configuration starts zeroed and the last byte is not written, so a long name is cut but
    // still terminated.
    for (uint32_t i = 0; i < kSyncCount; ++i)
        std::strncpy(config.sync_names[i], kDefaultSyncNames[i], kSyncNameBytes - 1);
    // Slots are first marked empty, because a zeroed slot would not compare equal to kNoGuid64 if
    // that is nonzero. With two devices listed, slots 2 and up keep these marks.
    for (uint32_t i = 0; i < kDeviceSlots; ++i) {
        config.devices[i].guid64 = kNoGuid64;
        config.devices[i].idx = kNoDeviceIdx;
    }
    for (size_t i = 0; i < devices.size() && i < kDeviceSlots; ++i) {
        DEVICE_INFO& info = config.devices[i];
        info.guid64 = devices[i].guid;
        // The whole field may be used, leaving no terminator; plug_listed reads it with the same
        // limit.
        std::strncpy(info.nickname, devices[i].nickname.c_str(), kNicknameChars);
        info.state = devices[i].state;
        info.idx = devices[i].idx;
    }
    config.device_count = uint32_t(std::min<size_t>(devices.size(), kDeviceSlots));
    return config;
}

// Tests the condition before the deadline, so it is evaluated at least once even with a limit of
// 0. The limit is not exact: a slow condition or the last 2 ms sleep can run past it.
bool eventually(const std::function<bool()>& condition, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace olbin::pal::test
