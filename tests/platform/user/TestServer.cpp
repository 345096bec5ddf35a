/*
 * Assembles a complete socket server inside the test process and takes it down again. One state
 * object holds the machine, a worker on which services are created and terminated, the two fake
 * backends and the server that is given pointers to them. Client requests arrive through the
 * socket, while the test looks at the same objects from the other side: service buffers, device
 * bytes, the control log and the server's counters. Start-up goes from directory to classes,
 * worker, first service and server; shutdown begins with the server.
 */
#include "tests/platform/user/TestServer.h"

#include "platform/kernel/Machine.h"
#include "platform/kernel/Worker.h"
#include "sim/server/FireWireUserBackend.h"
#include "sim/server/SimulatorControl.h"
#include "sim/server/SocketServer.h"
#include "tests/platform/user/SocketTestUserClient.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

namespace olbin::sim::test {

namespace {

class MemoryFireWire : public FireWireUserBackend {
public:
    MemoryFireWire() {
        // These two entries are the only devices; every other guid is reported as absent.
        devices_[kTestGuid].resize(4096);
        devices_[kOtherGuid].resize(4096);
    }
    bool has_device(uint64_t guid) override { return devices_.count(guid) != 0; }
    IOReturn read(uint64_t guid, const FireWireUserTransfer& transfer, std::span<uint8_t> bytes,
                  uint32_t& moved) override {
        auto* memory = range(guid, transfer, bytes.size());
        // A transfer outside the device's bytes gets the same answer as an unknown guid, and
        // `moved` is left as it was.
        if (memory == nullptr)
            return kIOReturnNoDevice;
        std::memcpy(bytes.data(), memory, bytes.size());
        moved = static_cast<uint32_t>(bytes.size());
        return kIOReturnSuccess;
    }
    IOReturn write(uint64_t guid, const FireWireUserTransfer& transfer,
                   std::span<const uint8_t> bytes, uint32_t& moved) override {
        auto* memory = range(guid, transfer, bytes.size());
        if (memory == nullptr)
            return kIOReturnNoDevice;
        std::memcpy(memory, bytes.data(), bytes.size());
        moved = static_cast<uint32_t>(bytes.size());
        return kIOReturnSuccess;
    }
    std::vector<uint8_t>& memory(uint64_t guid) { return devices_.at(guid); }

private:
    // Finds the bytes of one transfer, or null if they don't all fit. Only the low part of the
    // address counts: in 4096 bytes, offset 4092 with size 4 ends at 4096 and fits, while size 8
    // ends at 4100 and is refused.
    uint8_t* range(uint64_t guid, const FireWireUserTransfer& transfer, size_t size) {
        auto found = devices_.find(guid);
        if (found == devices_.end() || transfer.address.low + size > found->second.size())
            return nullptr;
        return found->second.data() + transfer.address.low;
    }
    std::map<uint64_t, std::vector<uint8_t>> devices_;
};

class RecordingControl : public SimulatorControl {
public:
    SimControlResult plug(const std::string& path) override {
        record("plug " + path);
        return {kIOReturnSuccess, "plugged " + path};
    }
    // Fails for every guid, including those the FireWire backend has, which gives tests a refusal
    // with a message to look for. The guid is logged in decimal: 0x10 appears as "unplug 16".
    SimControlResult unplug(uint64_t guid) override {
        record("unplug " + std::to_string(guid));
        return {kIOReturnNoDevice, "no device " + std::to_string(guid)};
    }
    SimControlResult bus_reset() override {
        record("bus-reset");
        return {kIOReturnSuccess, "bus reset"};
    }
    SimControlResult set_device_faults(uint64_t guid, const std::string& json) override {
        record("faults " + std::to_string(guid) + " " + json);
        return {kIOReturnSuccess, ""};
    }
    SimControlResult driver_stop() override {
        record("driver-stop");
        return {kIOReturnSuccess, "driver stopped"};
    }
    SimControlResult driver_start() override {
        record("driver-start");
        return {kIOReturnSuccess, "driver started"};
    }
    SimControlResult pin_peaks(uint64_t guid, const std::string& pins) override {
        record("pin-peaks " + std::to_string(guid) + " " + pins);
        return {kIOReturnSuccess, ""};
    }
    // Returns a copy made under the lock, so the caller can walk it while further requests are
    // recorded.
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    void record(std::string line) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(line));
    }
    // Mutable so that the const log() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

} // namespace

// Members are destroyed from last to first, so the server goes before the backends and the machine
// it was given. Keep it declared after them.
struct TestServer::State {
    std::string directory;
    std::string path;
    kernel::Machine machine{kernel::MachineOptions{kernel::ClockMode::Real, "socket-test"}};
    std::unique_ptr<kernel::Worker> setup;
    MemoryFireWire firewire;
    RecordingControl control;
    // Each pointer carries the reference from `new`, which the destructor releases.
    std::map<std::string, SocketTestService*> services;
    std::unique_ptr<SocketServer> server;
};

TestServer::TestServer() : state_(std::make_unique<State>()) {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/olbin-socket-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    state_->directory = pattern;
    state_->path = state_->directory + "/simhost.sock";
    // Both classes are added before the first service is published, since that service names its
    // user client by a class name string rather than by type.
    state_->machine.classes().add(&SocketTestService::gMetaClass);
    state_->machine.classes().add(&SocketTestUserClient::gMetaClass);
    state_->setup = std::make_unique<kernel::Worker>(state_->machine, "test-setup");
    publish_service("socket-test");

    SocketServerOptions options;
    options.path = state_->path;
    options.firewire = &state_->firewire;
    options.control = &state_->control;
    state_->server = std::make_unique<SocketServer>(state_->machine, options);
    std::string error;
    if (!state_->server->start(error))
        throw std::runtime_error("socket server: " + error);
}

TestServer::~TestServer() {
    // Stopped first, so that no client is being served while the services go away.
    state_->server->stop();
    // Runs on the worker that created the services, so it has to come before that worker is reset.
    state_->setup->call([&] {
        for (auto& [name, service] : state_->services) {
            service->terminate(kIOServiceSynchronous);
            service->release();
        }
    });
    state_->setup.reset();
    state_->machine.shutdown();
    std::filesystem::remove_all(state_->directory);
}

const std::string& TestServer::path() const {
    return state_->path;
}
const std::string& TestServer::directory() const {
    return state_->directory;
}

// Terminated services still count, because terminate_service() leaves them in the map.
int TestServer::client_closes() const {
    int total = 0;
    for (const auto& [name, service] : state_->services)
        total += service->client_closes.load();
    return total;
}

uint64_t TestServer::malformed_clients() const {
    return state_->server->malformed_clients();
}
uint64_t TestServer::refused_peers() const {
    return state_->server->refused_peers();
}
size_t TestServer::active_clients() const {
    return state_->server->active_clients();
}

// Gives the buffer's own address, not a copy, so changes on either side show at once. Types other
// than 0 and 1 have no buffer and must not be passed.
uint8_t* TestServer::kernel_memory(unsigned type) const {
    auto* memory = state_->services.at("socket-test")->memory(type);
    return static_cast<uint8_t*>(memory->getBytesNoCopy());
}

void TestServer::publish_service(const std::string& name) {
    // The lambda's result comes back from call(), so it has finished by then and may capture
    // locals by reference.
    SocketTestService* service = state_->setup->call([&] {
        auto* made = new SocketTestService;
        made->init();
        made->setName(name.c_str());
        made->setProperty(kIOUserClientClassKey, kTestUserClientClass);
        IOService* root = state_->machine.root();
        made->attach(root);
        made->start(root);
        made->registerService(kIOServiceSynchronous);
        return made;
    });
    state_->services[name] = service;
}

// The name must have been published, otherwise at() throws. The object stays allocated, since its
// reference is kept until the destructor.
void TestServer::terminate_service(const std::string& name) {
    SocketTestService* service = state_->services.at(name);
    state_->setup->call([service] { service->terminate(kIOServiceSynchronous); });
}

std::vector<uint8_t>& TestServer::firewire_memory(uint64_t guid) {
    return state_->firewire.memory(guid);
}

std::vector<std::string> TestServer::control_log() const {
    return state_->control.log();
}

bool eventually(const std::function<bool()>& condition, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of 0, and one that turns true during the last sleep still counts. A slow condition can
    // overrun the limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace olbin::sim::test
