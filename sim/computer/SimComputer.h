// One simulated computer: a kernel Machine (virtual or real time), its FireWire controllers each
// with its own simulated bus, its own loaded copy of the driver module, and the simulated VORL
// devices of a configuration, each plugged into the bus of the controller its description names.
//
// Every computer of the simulated host and of the tests is built here, the same way. Built in
// this order: the listening sockets; the driver with its property list, a private copy of the
// module or the classes a test program links (matching then creates the bus manager on
// IOResources); per bus its isochronous side (FireWireIsochBus), attached to that copy of the
// driver, and its SimBusStreaming; one controller per bus under the registry root (each resets
// its bus); the configured devices, plugged in file order, each with its streams on its bus.
// Booting runs the machine only as long as the controllers take to start; the rest happens as
// the caller drives the machine (virtual mode) or the wall clock moves (real mode). At run time
// controllers may be added, devices plugged and unplugged and buses reset.
//
// Threads: every call from the one thread that drives the machine, never from inside it (not
// from a simulated thread or inline event). In virtual mode that thread runs the machine
// (run_for, run_until) and the machine stands still between its calls; in real mode the
// machine's loop thread runs on its own and the calls here hand their work to it and wait.
#pragma once

#include "platform/kernel/Clock.h"
#include "platform/kernel/Machine.h"
#include "shared/driver_module.h"
#include "sim/bus/SimBusStreaming.h"
#include "sim/bus/SimNodeAdapter.h"
#include "sim/computer/SimComputerConfig.h"
#include "sim/computer/SimDriverState.h"
#include "sim/device/SimRandom.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace olbin::firewire {
class FireWireBus;
class FireWireIsochBus;
} // namespace olbin::firewire

namespace olbin::driver {
class DriverLoader;
}

namespace olbin::sim {

struct SimComputerOptions {
    kernel::ClockMode mode = kernel::ClockMode::Virtual;
    std::string name = "simhost";
    // Copy kernel log lines to stderr as they are written, each after its uptime.
    bool echo_log = false;
    // The driver module and its property list; empty means the ones this build made.
    std::string driver_module;
    std::string driver_plist;
    // Captures every isochronous packet from boot on into this pcapng file (controller n > 0
    // into capture_file_of(n)); empty for none.
    std::string capture_path;
    // The driver's entries linked into the program instead of a private copy of the module:
    // for the driver's own tests, which reach its classes. Such computers share the program's
    // driver globals, so one exists at a time. Both set, or neither.
    OlbinFirewireModuleRegisterFn linked_driver = nullptr;
    OlbinFirewireAttachIsochBusFn linked_attach_isoch = nullptr;
    // false: the buses have no isochronous side (the driver's streams do not allocate) and the
    // devices no streams.
    bool isochronous = true;
    // false: the plugged devices send and receive nothing (a test plays their streams itself).
    bool device_streams = true;
    // Unix socket paths the machine listens on from boot on (a daemon the driver connects to).
    std::vector<std::string> listening_sockets;
};

// The capture file of controller `index`: `capture_path` itself for controller 0, else the
// name with ".<index>" before its extension ("run.pcapng" -> "run.1.pcapng").
std::string capture_file_of(const std::string& capture_path, uint32_t index);

// Names a device plugged into a computer for as long as it stays plugged; never reused.
using SimDeviceId = uint32_t;

// The owner register of one plugged device, read from the device itself.
struct SimDeviceOwner {
    SimDeviceId id = 0;
    uint32_t controller = 0;
    uint64_t guid = 0;
    uint64_t owner_address = 0;
};

class SimComputer {
public:
    // Boots the computer. SimComputerError when the driver does not load, has no isochronous
    // entry or a controller does not start; SimDescriptionError for a device the configuration
    // cannot describe; SimCaptureError when a capture file cannot be created.
    explicit SimComputer(const SimComputerConfig& config, SimComputerOptions options = {});
    // Shuts the machine down (services terminate, threads end), then unloads the driver.
    ~SimComputer();
    SimComputer(const SimComputer&) = delete;
    SimComputer& operator=(const SimComputer&) = delete;

    kernel::Machine& machine() { return *machine_; }
    kernel::ClockMode mode() const { return machine_->mode(); }
    kernel::Nanos now() const { return machine_->now(); }

    // Drives the machine (see Machine::run_for, run_until).
    void run_for(kernel::Nanos duration);
    bool run_until(const std::function<bool()>& predicate, kernel::Nanos limit);

    uint32_t controller_count() const { return static_cast<uint32_t>(buses_.size()); }
    // Adds another FireWire controller with its own bus (and isochronous side), started as at
    // boot; answers its index, which a description's `controller` names. SimComputerError when
    // it does not start.
    uint32_t add_controller();
    // The physical bus of controller `index` (SimComputerError for an unknown one). For
    // inspection while the machine stands still (virtual mode).
    firewire::FireWireBus& bus(uint32_t index);
    // Generation, local node id and local GUID of controller `index`'s bus, read in the
    // machine's context.
    uint32_t bus_generation(uint32_t index);
    uint16_t local_node_id(uint32_t index);
    // The isochronous side of controller `index`'s bus (SimComputerError for an unknown
    // controller or a computer without one). For inspection while the machine stands still.
    firewire::FireWireIsochBus& isoch_bus(uint32_t index);
    uint64_t local_guid(uint32_t index) const;
    // The controller whose local node has `guid`, if any.
    std::optional<uint32_t> controller_of_local_guid(uint64_t guid) const;

    // Plugs a new device into the bus of the controller its description names (which
    // resets), its streams following its registers as `streaming` says. SimComputerError for
    // an unknown controller or a full bus (62 devices); SimDescriptionError for a malformed
    // description or options.
    SimDeviceId plug(SimDeviceDescription description, SimStreamOptions streaming = {});
    // The same with the device kept off its bus until its adapter plugs it (node(id).plug()).
    SimDeviceId add_unplugged(SimDeviceDescription description, SimStreamOptions streaming = {});
    // Takes a plugged device and its streams off its bus (which resets); SimComputerError for
    // an unknown id.
    void unplug(SimDeviceId id);
    // Resets the bus of controller `index`, or of every controller.
    void bus_reset(uint32_t index);
    void bus_reset_all();

    // Ids of the plugged devices in plug order.
    std::vector<SimDeviceId> devices() const;
    // The first plugged device with `guid` on controller `controller`, if any.
    std::optional<SimDeviceId> find_device(uint32_t controller, uint64_t guid) const;
    // Runs `fn` on a plugged device in the machine's context (SimComputerError for an unknown
    // id), for hooks such as notify() or set_faults() and for reading its registers.
    void with_device(SimDeviceId id, const std::function<void(SimDevice&)>& fn);
    // The node adapter of a plugged device (SimComputerError for an unknown id), for a test that
    // reads the device or plugs and unplugs it itself while the machine stands still (virtual
    // mode, a computer without device streams).
    SimNodeAdapter& node(SimDeviceId id);
    // The owner register of every plugged device, read from the devices.
    std::vector<SimDeviceOwner> device_owners();
    // Whether the plugged device with `guid` has locked its clock (true when none has it).
    // Virtual mode only, from the driving thread or from inside the machine (the two never run
    // at once).
    bool device_locked(uint64_t guid) const;
    // Runs `fn` on a plugged device's streams in the machine's context (SimComputerError for
    // an unknown id).
    void with_device_streams(SimDeviceId id,
                             const std::function<void(const SimDeviceStreams&)>& fn);
    // Runs `fn` on the streaming side of controller `index`'s bus (its monitor, its capture)
    // in the machine's context.
    void with_streaming(uint32_t index, const std::function<void(SimBusStreaming&)>& fn);
    // Stops every bus's capture (its file flushed and complete). The first capture's error
    // (naming its file), or empty when every capture wrote all its packets.
    std::string stop_captures();

    // Terminates every service of the driver and withdraws its personalities, as unloading it
    // would (its module stays mapped for the objects that still live); false when it is
    // stopped already.
    bool stop_driver();
    // Loads a fresh copy of the driver module (as reloading an unloaded driver does) and
    // resets every bus, so a new bus manager and per-unit services match and claim the plugged
    // devices; false when it runs. SimComputerError when the copy does not load.
    bool start_driver();
    bool driver_running() const;

    // The driver's view of its devices (SimDriverState::read).
    SimDriverState driver_state();
    // The configuration's seed, which every random draw of the run comes from.
    uint64_t seed() const { return random_.seed(); }
    // The loaded copy of the driver module (its handle finds the module's entry points).
    driver::DriverLoader& driver() { return *loader_; }

private:
    struct Plugged {
        SimDeviceId id = 0;
        uint32_t controller = 0;
        std::unique_ptr<SimNodeAdapter> adapter;
    };

    // Runs `fn` where it may touch the buses and devices: directly while the machine stands
    // still (virtual mode), as an inline event of the machine's loop otherwise, waiting for it.
    template <class F> auto in_machine(F fn) -> decltype(fn());
    void boot(const SimComputerConfig& config, const SimComputerOptions& options);
    void boot_controllers(size_t first);
    void add_bus();
    // The isochronous attach entry of the loaded copy (or the linked one); null without one.
    OlbinFirewireAttachIsochBusFn attach_entry() const;
    void attach_isoch_bus(uint32_t index, const std::string& capture_path);
    SimDeviceId add_device(SimDeviceDescription description, SimStreamOptions streaming, bool plug);
    void detach_isoch_buses();
    void power_off();
    Plugged* find(SimDeviceId id);
    // The streaming side the devices of `controller` stream on; null without device streams.
    SimBusStreaming* streaming_of(uint32_t controller);
    void check_controller(uint32_t index) const;

    SimComputerOptions options_;
    std::unique_ptr<kernel::Machine> machine_;
    std::unique_ptr<driver::DriverLoader> loader_;
    // Declared before the buses, so the buses go first: once a bus is gone nothing calls into
    // the devices' adapters any more.
    std::vector<Plugged> plugged_;
    std::vector<std::unique_ptr<firewire::FireWireBus>> buses_;
    std::vector<uint64_t> local_guids_;
    // By bus: its isochronous side, attached to the driver's copy through `attach_isoch_`.
    std::vector<std::unique_ptr<firewire::FireWireIsochBus>> isoch_buses_;
    OlbinFirewireAttachIsochBusFn attach_isoch_ = nullptr;
    // Declared last, so it goes first: the devices' streams leave their isochronous buses
    // before those and the devices go.
    std::vector<std::unique_ptr<SimBusStreaming>> streaming_;
    SimDeviceId next_id_ = 1;
    // The configuration's seed; every plugged device splits it by its GUID.
    SimRandom random_;
};

} // namespace olbin::sim
