/*
 * Assembles a machine, the driver and the simulated buses, and runs them as one computer. Booting
 * loads the driver, creates the buses, attaches their isochronous sides, starts the controllers
 * and then plugs the devices; power_off() takes this down in an order of its own. Vectors for
 * buses, local GUIDs, isochronous buses and streaming share the controller number as their index.
 * Work that touches running state goes through in_machine(), which makes it safe to mix with the
 * machine's own contexts in both clock modes, while plugged_ records the devices by id.
 */
#include "sim/computer/SimComputer.h"

#include "kext/loader/DriverLoader.h"
#include "platform/firewire/FireWireBus.h"
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IOFireWireController.h"
#include "platform/kernel/IOService.h"
#include "shared/driver_module.h"
#include "sim/computer/SimComputerError.h"

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

namespace olbin::sim {

namespace {

// Local node GUIDs: controller n gets the base + n, so every bus of a computer has its own.
constexpr uint64_t kLocalGuidBase = 0x0000'00FF'FE00'0001ull;
// Machine time the controllers get to start (each spawns its bus thread and resets its bus).
constexpr kernel::Nanos kBootLimit = std::chrono::seconds(10);

std::string or_default(const std::string& value, const char* fallback) {
    return value.empty() ? std::string(fallback) : value;
}

kernel::MachineOptions machine_options(const SimComputerOptions& options) {
    kernel::MachineOptions out;
    out.mode = options.mode;
    out.name = options.name;
    return out;
}

} // namespace

// Controller 0 keeps the path as given and the others get their number before the extension:
// "run.pcapng" becomes "run.2.pcapng" for index 2, and "run" becomes "run.2".
std::string capture_file_of(const std::string& capture_path, uint32_t index) {
    if (index == 0) {
        return capture_path;
    }
    std::filesystem::path path(capture_path);
    const std::filesystem::path extension = path.extension();
    path.replace_extension();
    path += "." + std::to_string(index);
    path += extension;
    return path.string();
}

// Runs fn where it may touch the machine's objects and returns its result once it has finished, so
// callers may capture locals by reference. An exception from fn reaches the caller in both modes:
// directly in virtual mode, through the future otherwise.
template <class F> auto SimComputer::in_machine(F fn) -> decltype(fn()) {
    using Result = decltype(fn());
    if (machine_->mode() == kernel::ClockMode::Virtual) {
        // The caller drives the machine, so nothing else runs now.
        kernel::Machine::Scope scope(*machine_);
        return fn();
    }
    // A packaged_task cannot be copied; holding it by shared pointer gives a lambda that can be.
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
    std::future<Result> answer = task->get_future();
    machine_->post([task] { (*task)(); }, "simhost");
    return answer.get();
}

SimComputer::SimComputer(const SimComputerConfig& config, SimComputerOptions options)
    : options_(std::move(options)),
      machine_(std::make_unique<kernel::Machine>(machine_options(options_))),
      loader_(std::make_unique<driver::DriverLoader>()), random_(config.seed) {
    // Echoed as the kernel log reads ("[  12.345678] text"), from the first line of the boot.
    machine_->log().set_echo(options.echo_log);
    try {
        boot(config, options_);
    } catch (...) {
        // No destructor runs for a computer that failed to boot: undo what did boot.
        power_off();
        throw;
    }
}

SimComputer::~SimComputer() {
    power_off();
}

// The order matters: the isochronous sides are attached before the controllers start, because the
// driver can match a controller as soon as it appears, and devices come last because plugging
// needs an existing bus.
void SimComputer::boot(const SimComputerConfig& config, const SimComputerOptions& options) {
    // The two entries are given together or not at all. With neither, the driver is loaded as a
    // module from its path.
    if ((options.linked_driver == nullptr) != (options.linked_attach_isoch == nullptr)) {
        throw SimComputerError("a linked driver needs its registration and isochronous entries");
    }
    for (const std::string& path : options.listening_sockets) {
        machine_->sockets().listen(path);
    }
    std::string error;
    const std::string module = or_default(options.driver_module, OLBIN_DRIVER_MODULE_PATH);
    const std::string plist = or_default(options.driver_plist, OLBIN_DRIVER_PLIST_PATH);
    const bool loaded = options.linked_driver != nullptr
                            ? loader_->load_linked(*machine_, options.linked_driver, plist, &error)
                            : loader_->load_module(*machine_, module, plist, &error);
    if (!loaded) {
        throw SimComputerError("the driver does not load: " + error);
    }
    // The module's copy of the driver keeps its own attachments, so they are made through its
    // entry, found the way the loader finds the registration entry.
    attach_isoch_ = attach_entry();
    if (attach_isoch_ == nullptr) {
        throw SimComputerError(std::string("the driver module has no ") +
                               kOlbinFirewireAttachIsochBusEntry + " entry");
    }
    for (uint32_t index = 0; index < config.controllers; ++index) {
        add_bus();
    }
    for (uint32_t index = 0; index < config.controllers; ++index) {
        attach_isoch_bus(index, options.capture_path);
    }
    boot_controllers(0);
    for (size_t i = 0; i < config.devices.size(); ++i) {
        // The streaming list may be shorter than the device list: with three devices and one
        // entry, the second and third device get default options.
        plug(config.devices[i],
             i < config.streaming.size() ? config.streaming[i] : SimStreamOptions{});
    }
}

// A linked driver brings its entry along; otherwise it is looked up in the loaded module. The
// result is null when the module lacks it, so callers test it before use.
OlbinFirewireAttachIsochBusFn SimComputer::attach_entry() const {
    if (options_.linked_attach_isoch != nullptr) {
        return options_.linked_attach_isoch;
    }
    return reinterpret_cast<OlbinFirewireAttachIsochBusFn>(
        dlsym(loader_->module_handle(), kOlbinFirewireAttachIsochBusEntry));
}

void SimComputer::add_bus() {
    firewire::FireWireBusOptions bus_options;
    // The size is read before the bus is added, so the first bus gets the base itself and the
    // second the base plus 1. Both vectors grow together, which keeps a GUID's index equal to its
    // controller number.
    bus_options.local_guid = kLocalGuidBase + buses_.size();
    local_guids_.push_back(bus_options.local_guid);
    buses_.push_back(std::make_unique<firewire::FireWireBus>(machine_->scheduler(), bus_options));
}

void SimComputer::attach_isoch_bus(uint32_t index, const std::string& capture_path) {
    // Without isochronous buses both isoch_buses_ and streaming_ stay empty, and the accessors
    // below report that by comparing the index with their size.
    if (!options_.isochronous) {
        return;
    }
    // Appended, not stored at index, so controllers must be attached in ascending order for
    // isoch_buses_[n] to belong to buses_[n].
    isoch_buses_.push_back(std::make_unique<firewire::FireWireIsochBus>(machine_->scheduler()));
    firewire::FireWireBus* bus = buses_[index].get();
    firewire::FireWireIsochBus* isoch = isoch_buses_.back().get();
    const bool attached = in_machine([this, bus, isoch] { return attach_isoch_(bus, isoch); });
    if (!attached) {
        throw SimComputerError("the driver cannot attach the isochronous side of controller " +
                               std::to_string(index));
    }
    in_machine([this, isoch, index, &capture_path] {
        streaming_.push_back(std::make_unique<SimBusStreaming>(*isoch));
        if (!capture_path.empty()) {
            streaming_.back()->start_capture(capture_file_of(capture_path, index));
        }
    });
}

uint32_t SimComputer::add_controller() {
    // The old count is the new controller's index. Passing it to boot_controllers() starts this
    // one alone and leaves the running ones untouched.
    const uint32_t index = static_cast<uint32_t>(buses_.size());
    add_bus();
    attach_isoch_bus(index, options_.capture_path);
    boot_controllers(index);
    return index;
}

void SimComputer::detach_isoch_buses() {
    // Still null when booting failed before the driver's entry was found; no isochronous bus has
    // been created by then.
    if (attach_isoch_ == nullptr) {
        return;
    }
    for (size_t index = 0; index < isoch_buses_.size(); ++index) {
        // A null isochronous bus means detach. The entry is code inside the driver module, so this
        // has to happen before the loader unloads it, and before the buses are freed below.
        attach_isoch_(buses_[index].get(), nullptr);
    }
    isoch_buses_.clear();
}

// Called by the destructor and by a constructor whose boot failed, so the lists may be partly
// filled or empty.
void SimComputer::power_off() {
    // The devices' streams leave their buses first, so that no cycle runs for them while the
    // services terminate. The driver's objects must be gone before its module is unmapped, its
    // isochronous buses detached from it, and the controllers gone before their buses.
    in_machine([this] { streaming_.clear(); });
    machine_->shutdown();
    detach_isoch_buses();
    loader_->unload();
}

void SimComputer::boot_controllers(size_t first) {
    struct Boot {
        std::vector<firewire::FireWireBus*> buses;
        size_t started = 0;
        bool failed = false;
    };
    // Shared with the boot thread because run_thread() can give up at its limit and return while
    // the thread still holds the state. The thread gets its own list of buses for the same reason
    // and does not use this.
    auto boot = std::make_shared<Boot>();
    for (size_t index = first; index < buses_.size(); ++index) {
        boot->buses.push_back(buses_[index].get());
    }
    const bool finished = machine_->run_thread(
        "simhost-boot",
        [boot] {
            for (firewire::FireWireBus* bus : boot->buses) {
                // The registry keeps the controller; the machine's shutdown terminates it.
                if (IOFireWireController::create(*bus, IOService::getServiceRoot()) == nullptr) {
                    // Stops at the first failure, so that started counts the controllers before
                    // the failing one.
                    boot->failed = true;
                    return;
                }
                ++boot->started;
            }
        },
        kBootLimit);
    if (!finished || boot->failed) {
        // With first 0 and one controller started, the message names controller 1.
        throw SimComputerError("FireWire controller " + std::to_string(first + boot->started) +
                               " did not start");
    }
}

void SimComputer::run_for(kernel::Nanos duration) {
    machine_->run_for(duration);
}

bool SimComputer::run_until(const std::function<bool()>& predicate, kernel::Nanos limit) {
    return machine_->run_until(predicate, limit);
}

void SimComputer::check_controller(uint32_t index) const {
    if (index >= buses_.size()) {
        throw SimComputerError("controller " + std::to_string(index) + " does not exist (" +
                               std::to_string(buses_.size()) + " controllers)");
    }
}

// Unlike the two getters below, this hands out the bus without entering the machine, so the caller
// must be somewhere the bus may be used.
firewire::FireWireBus& SimComputer::bus(uint32_t index) {
    check_controller(index);
    return *buses_[index];
}

uint32_t SimComputer::bus_generation(uint32_t index) {
    check_controller(index);
    return in_machine([this, index] { return buses_[index]->generation(); });
}

uint16_t SimComputer::local_node_id(uint32_t index) {
    check_controller(index);
    return in_machine([this, index] { return buses_[index]->local_node_id(); });
}

firewire::FireWireIsochBus& SimComputer::isoch_bus(uint32_t index) {
    check_controller(index);
    if (index >= isoch_buses_.size()) {
        throw SimComputerError("the buses of this computer have no isochronous side");
    }
    return *isoch_buses_[index];
}

uint64_t SimComputer::local_guid(uint32_t index) const {
    check_controller(index);
    return local_guids_[index];
}

// Recognizes the GUID of a computer's own node. Its position in local_guids_ is the controller
// number; a GUID that is not local gives nullopt.
std::optional<uint32_t> SimComputer::controller_of_local_guid(uint64_t guid) const {
    const auto it = std::find(local_guids_.begin(), local_guids_.end(), guid);
    if (it == local_guids_.end()) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(it - local_guids_.begin());
}

SimDeviceId SimComputer::plug(SimDeviceDescription description, SimStreamOptions streaming) {
    return add_device(std::move(description), std::move(streaming), true);
}

SimDeviceId SimComputer::add_unplugged(SimDeviceDescription description,
                                       SimStreamOptions streaming) {
    return add_device(std::move(description), std::move(streaming), false);
}

SimDeviceId SimComputer::add_device(SimDeviceDescription description, SimStreamOptions streaming,
                                    bool plug) {
    // Copied first, because the description is moved into the adapter further down.
    const uint32_t controller = description.controller;
    check_controller(controller);
    // Replaces whatever the caller put there, so the devices' streams draw on the computer's own
    // seeded source.
    streaming.random = random_;
    return in_machine([this, controller, plug, &description, &streaming] {
        Plugged entry;
        // The id is only taken here and counted up at the successful return, so a device that
        // fails to plug uses up none. Ids are not handed out again after an unplug.
        entry.id = next_id_;
        entry.controller = controller;
        entry.adapter =
            std::make_unique<SimNodeAdapter>(*buses_[controller], std::move(description));
        SimBusStreaming* bus_streaming = streaming_of(controller);
        // Streams first: they follow the registers from the device's first bus reset on.
        if (bus_streaming != nullptr) {
            bus_streaming->add_device(entry.adapter->device(), std::move(streaming));
        }
        try {
            if (plug) {
                entry.adapter->plug();
            }
        } catch (const std::length_error& full) {
            // A length_error from plugging becomes an error that names the controller. The streams
            // are removed first, since they refer to a device that is destroyed with entry.
            if (bus_streaming != nullptr) {
                bus_streaming->remove_device(entry.adapter->device());
            }
            throw SimComputerError("controller " + std::to_string(controller) + ": " + full.what());
        } catch (...) {
            // The device goes with this entry: its streams must not outlive it.
            if (bus_streaming != nullptr) {
                bus_streaming->remove_device(entry.adapter->device());
            }
            throw;
        }
        // Moving the entry leaves the adapter at its address, so the references the bus and the
        // streams hold stay valid.
        plugged_.push_back(std::move(entry));
        return next_id_++;
    });
}

// Null when device streams are switched off or the bus has no isochronous side, so callers must
// test it. A bus can still have its monitor and capture while this returns null.
SimBusStreaming* SimComputer::streaming_of(uint32_t controller) {
    if (!options_.device_streams || controller >= streaming_.size()) {
        return nullptr;
    }
    return streaming_[controller].get();
}

void SimComputer::unplug(SimDeviceId id) {
    in_machine([this, id] {
        const auto it = std::find_if(plugged_.begin(), plugged_.end(),
                                     [id](const Plugged& entry) { return entry.id == id; });
        if (it == plugged_.end()) {
            // Thrown inside the machine but passed on to the caller by in_machine().
            throw SimComputerError("no plugged device has id " + std::to_string(id));
        }
        // The streams go first: an unplugged node talks on no channel.
        if (SimBusStreaming* bus_streaming = streaming_of(it->controller)) {
            bus_streaming->remove_device(it->adapter->device());
        }
        // A device that went off the bus by itself (a reset, a fault) is only forgotten.
        if (it->adapter->plugged()) {
            it->adapter->unplug();
        }
        // Destroys the adapter and its device. A return still pending from a power cycle then
        // finds the adapter gone and does nothing.
        plugged_.erase(it);
    });
}

void SimComputer::bus_reset(uint32_t index) {
    check_controller(index);
    in_machine([this, index] { buses_[index]->reset(); });
}

void SimComputer::bus_reset_all() {
    in_machine([this] {
        for (const auto& bus : buses_) {
            bus->reset();
        }
    });
}

// Ids in plug order. A device that is off the bus for a while, or was added unplugged, is
// included.
std::vector<SimDeviceId> SimComputer::devices() const {
    std::vector<SimDeviceId> ids;
    for (const Plugged& entry : plugged_) {
        ids.push_back(entry.id);
    }
    return ids;
}

std::optional<SimDeviceId> SimComputer::find_device(uint32_t controller, uint64_t guid) const {
    for (const Plugged& entry : plugged_) {
        // The controller has to match as well as the GUID; if several entries match, the earliest
        // one added is returned.
        if (entry.controller == controller && entry.adapter->guid() == guid) {
            return entry.id;
        }
    }
    return std::nullopt;
}

// The pointer leads into plugged_, so it holds only until a device is added or removed.
SimComputer::Plugged* SimComputer::find(SimDeviceId id) {
    for (Plugged& entry : plugged_) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// fn runs inside the machine, and an unknown id throws instead of skipping the call. The device
// reference must not be kept beyond the device's unplug.
void SimComputer::with_device(SimDeviceId id, const std::function<void(SimDevice&)>& fn) {
    in_machine([this, id, &fn] {
        Plugged* entry = find(id);
        if (entry == nullptr) {
            throw SimComputerError("no plugged device has id " + std::to_string(id));
        }
        fn(entry->adapter->device());
    });
}

SimNodeAdapter& SimComputer::node(SimDeviceId id) {
    Plugged* entry = find(id);
    if (entry == nullptr) {
        throw SimComputerError("no plugged device has id " + std::to_string(id));
    }
    return *entry->adapter;
}

// Collected in a single entry into the machine, so the owners belong to the same moment.
std::vector<SimDeviceOwner> SimComputer::device_owners() {
    return in_machine([this] {
        std::vector<SimDeviceOwner> owners;
        for (const Plugged& entry : plugged_) {
            owners.push_back({entry.id, entry.controller, entry.adapter->guid(),
                              entry.adapter->device().owner_address()});
        }
        return owners;
    });
}

bool SimComputer::device_locked(uint64_t guid) const {
    for (const Plugged& entry : plugged_) {
        if (entry.adapter->guid() == guid) {
            return entry.adapter->device().locked();
        }
    }
    // A GUID that no device has is reported as locked.
    return true;
}

void SimComputer::with_device_streams(SimDeviceId id,
                                      const std::function<void(const SimDeviceStreams&)>& fn) {
    in_machine([this, id, &fn] {
        Plugged* entry = find(id);
        if (entry == nullptr) {
            throw SimComputerError("no plugged device has id " + std::to_string(id));
        }
        SimBusStreaming* bus_streaming = streaming_of(entry->controller);
        if (bus_streaming == nullptr) {
            throw SimComputerError("the devices of this computer have no streams");
        }
        // The pointer can be followed because add_device() created the streams under the same
        // condition that made streaming_of() return non-null above.
        fn(*bus_streaming->streams_of(entry->adapter->device()));
    });
}

void SimComputer::with_streaming(uint32_t index, const std::function<void(SimBusStreaming&)>& fn) {
    check_controller(index);
    if (index >= streaming_.size()) {
        throw SimComputerError("the buses of this computer have no isochronous side");
    }
    in_machine([this, index, &fn] { fn(*streaming_[index]); });
}

std::string SimComputer::stop_captures() {
    return in_machine([this] {
        std::string first_error;
        for (const auto& bus_streaming : streaming_) {
            // Every capture is stopped, even after one has reported an error. The result is the
            // first error in controller order, or an empty string when there is none.
            bus_streaming->stop_capture();
            const SimIsochCapture* capture = bus_streaming->capture();
            // The pointer is null for a bus that has no capture.
            if (capture != nullptr && !capture->error().empty() && first_error.empty()) {
                first_error = capture->error();
            }
        }
        return first_error;
    });
}

SimDriverState SimComputer::driver_state() {
    return SimDriverState::read(*machine_, loader_->module_handle());
}

bool SimComputer::stop_driver() {
    return in_machine([this] { return loader_->withdraw(); });
}

bool SimComputer::start_driver() {
    // Only a driver withdrawn by stop_driver() can be started again; for a running one this
    // returns false and changes nothing.
    if (!loader_->withdrawn()) {
        return false;
    }
    std::string error;
    const bool loaded = in_machine([this, &error] {
        // The fresh copy of the module keeps its own isochronous attachments: the withdrawn
        // copy lets go of the buses and the new one takes them before anything matches.
        for (size_t index = 0; index < isoch_buses_.size(); ++index) {
            // Calls the withdrawn copy's entry, so it has to come before reinstate() brings in the
            // new copy.
            attach_isoch_(buses_[index].get(), nullptr);
        }
        if (!loader_->reinstate(&error)) {
            return false;
        }
        // Looked up again because the entry of a newly loaded module can lie at another address.
        // For a linked driver it is the same pointer as before.
        attach_isoch_ = attach_entry();
        // The null test skips the loop when the entry is missing, and the return below then
        // reports failure.
        for (size_t index = 0; attach_isoch_ != nullptr && index < isoch_buses_.size(); ++index) {
            if (!attach_isoch_(buses_[index].get(), isoch_buses_[index].get())) {
                error = "the driver cannot attach the isochronous side of controller " +
                        std::to_string(index);
                return false;
            }
        }
        return attach_isoch_ != nullptr;
    });
    if (!loaded) {
        throw SimComputerError("the driver does not load again: " + error);
    }
    // The devices still name the withdrawn copy's notification addresses as their owner; a bus
    // reset makes them forget it, as they do whenever their host goes away, so the new copy
    // can claim them.
    bus_reset_all();
    return true;
}

bool SimComputer::driver_running() const {
    return !loader_->withdrawn();
}

} // namespace olbin::sim
