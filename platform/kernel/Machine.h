// One simulated computer's kernel: its clock and scheduler, the service registry (root and
// IOResources), the catalogue of personalities and the classes that may be created, the
// captured kernel log, notification ports and the local-socket name space.
//
// Many machines may exist in one process, one after another or side by side: nothing of the
// platform is process-wide. Free functions (IOLog, IOSleep, uptime reads) find their machine
// through Machine::current(), which the scheduler sets on every simulated thread and on its
// own thread; an outside thread (a test's main thread) sets it with a Machine::Scope.
//
// Virtual mode (tests): the test drives the machine with run_for / run_until. Real mode (the
// host program): a loop thread runs the machine on the wall clock from construction to
// shutdown; outside threads post work (post, spawn, Worker) and wait for answers.
#pragma once

#include "platform/kernel/Catalogue.h"
#include "platform/kernel/ClassRegistry.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/KernelLog.h"
#include "platform/kernel/KernelSocketTable.h"
#include "platform/kernel/PortTable.h"
#include "platform/kernel/Scheduler.h"
#include "platform/kernel/WaitQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IOService;
class IOResources;

namespace olbin::kernel {

namespace detail {
struct RegistryState;
}

struct MachineOptions {
    ClockMode mode = ClockMode::Virtual;
    std::string name = "machine";
    // Copy kernel log lines to stderr as they are written.
    bool echo_log = false;
    // Virtual time given to services to terminate at shutdown before the remaining threads
    // are aborted.
    Nanos shutdown_grace = std::chrono::seconds(60);
};

class Machine {
public:
    explicit Machine(MachineOptions options = {});
    // Shuts down (see shutdown()).
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine of the calling thread, or null.
    static Machine* current();
    // Like current(), but a thread outside every machine is a programmer error.
    static Machine& require_current(const char* operation);

    // Makes a machine current on an outside thread for the scope's life (nestable).
    class Scope {
    public:
        explicit Scope(Machine& machine);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Machine* previous_;
    };

    const std::string& name() const { return options_.name; }
    ClockMode mode() const { return clock_.mode(); }
    Clock& clock() { return clock_; }
    Scheduler& scheduler() { return *scheduler_; }
    Nanos now() const { return clock_.now(); }

    // Run control (outside threads; see Scheduler::run_for and run_until).
    void run_for(Nanos duration);
    bool run_until(const std::function<bool()>& predicate, Nanos limit);
    // Runs `body` on a new simulated thread and drives the machine until it has finished or
    // `limit` has passed; true when it finished. Outside threads.
    bool run_thread(std::string name, std::function<void()> body,
                    Nanos limit = std::chrono::hours(1));

    // Work from any thread: an inline event at the current time, or a new simulated thread.
    void post(std::function<void()> fn, const char* context = "post");
    SimThread* spawn(std::string name, std::function<void()> body);

    // The registry: its root, and IOResources (a client of the root, registered at boot, with
    // the resource "IOKit" published).
    IOService* root() const { return root_; }
    IOResources* resources() const { return resources_; }

    Catalogue& catalogue() { return catalogue_; }
    ClassRegistry& classes() { return classes_; }
    KernelLog& log() { return log_; }
    KernelSocketTable& sockets() { return sockets_; }
    PortTable& ports() { return ports_; }

    // Woken whenever a service is registered or terminated; service waits block on it.
    WaitQueue& registry_changed() { return *registry_changed_; }
    // Unique registry entry ids, starting at 1.
    uint64_t next_registry_id();
    // Notifications and work in flight of the registry (platform internal).
    detail::RegistryState& registry_state() { return *registry_state_; }

    // Terminates every service (giving them `shutdown_grace` of virtual time, or as much wall
    // time in real mode), stops the loop thread, aborts the simulated threads still blocked,
    // joins them all and releases the registry. Outside threads; idempotent.
    void shutdown();
    bool is_shut_down() const { return shut_down_; }

private:
    MachineOptions options_;
    Clock clock_;
    std::unique_ptr<Scheduler> scheduler_;
    KernelLog log_;
    ClassRegistry classes_;
    Catalogue catalogue_;
    KernelSocketTable sockets_;
    PortTable ports_;
    std::unique_ptr<WaitQueue> registry_changed_;
    std::unique_ptr<detail::RegistryState> registry_state_;
    IOService* root_ = nullptr;
    IOResources* resources_ = nullptr;
    std::atomic<uint64_t> next_registry_id_{1};
    bool shut_down_ = false;
};

} // namespace olbin::kernel
