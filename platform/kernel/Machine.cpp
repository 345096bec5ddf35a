/*
 * Assembles one simulated machine and takes it down again in a fixed order. Construction puts the
 * root and resources services in place before a real-mode loop thread starts. Running, posting and
 * spawning hand work to the scheduler. Shutdown terminates the root's clients from a scheduled
 * event, waits up to the grace period for the registry to settle, stops the scheduler and only
 * then releases the registry objects. Scope sets the calling thread's current machine, which
 * current() reads.
 */
#include "platform/kernel/Machine.h"

#include "platform/kernel/IOResources.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/OSIterator.h"
#include "platform/kernel/detail/IOServicePrivate.h"
#include "platform/kernel/detail/RegistryState.h"
#include "platform/kernel/detail/ServiceNotifier.h"
#include "platform/kernel/detail/ThreadContext.h"

namespace olbin::kernel {

Machine::Machine(MachineOptions options)
    : options_(std::move(options)), clock_(options_.mode),
      scheduler_(std::make_unique<Scheduler>(*this, clock_)), catalogue_(*this),
      registry_changed_(std::make_unique<WaitQueue>(*scheduler_)),
      registry_state_(std::make_unique<detail::RegistryState>()) {
    log_.set_echo(options_.echo_log, "[" + options_.name + "] ");
    // Makes this machine current while the first services are built, so that code they call can
    // find it through current().
    Scope scope(*this);
    root_ = new IOService;
    root_->init();
    root_->setName("Root");
    IOServicePrivate::setRegistered(root_);
    resources_ = new IOResources;
    resources_->init();
    resources_->attach(root_);
    // Registered without a matching pass: the catalogue is empty at boot, and adding
    // personalities matches every registered service.
    IOServicePrivate::setRegistered(resources_);
    // Comes last, so the loop thread finds the root and resources already registered.
    if (clock_.mode() == ClockMode::Real)
        scheduler_->start_loop_thread();
}

Machine::~Machine() {
    shutdown();
}

Machine* Machine::current() {
    return detail::thread_context().machine;
}

Machine& Machine::require_current(const char* operation) {
    Machine* machine = current();
    if (!machine) {
        std::string what = std::string(operation) + ": called on a thread of no machine";
        kernel_fatal(what.c_str(), __FILE__, __LINE__);
    }
    return *machine;
}

Machine::Scope::Scope(Machine& machine) : previous_(detail::thread_context().machine) {
    detail::thread_context().machine = &machine;
}

// Puts back the earlier machine rather than null, so scopes can nest.
Machine::Scope::~Scope() {
    detail::thread_context().machine = previous_;
}

void Machine::run_for(Nanos duration) {
    scheduler_->run_for(duration);
}

bool Machine::run_until(const std::function<bool()>& predicate, Nanos limit) {
    return scheduler_->run_until(predicate, limit);
}

bool Machine::run_thread(std::string name, std::function<void()> body, Nanos limit) {
    struct State {
        std::function<void()> body;
        bool done = false;
    };
    // Shared by the thread and the predicate, because the wait can end at the limit while the body
    // still runs; a local of this function would then be gone when done is set.
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    scheduler_->spawn(std::move(name), [state] {
        state->body();
        state->done = true;
    });
    return scheduler_->run_until([state] { return state->done; }, limit);
}

void Machine::post(std::function<void()> fn, const char* context) {
    scheduler_->schedule_at(Nanos(0), std::move(fn), context);
}

SimThread* Machine::spawn(std::string name, std::function<void()> body) {
    return scheduler_->spawn(std::move(name), std::move(body));
}

uint64_t Machine::next_registry_id() {
    // Yields the value before the increment, so two callers get different ids.
    return next_registry_id_.fetch_add(1);
}

void Machine::shutdown() {
    if (shut_down_)
        return;
    // Set before the work starts, so the destructor's call after an explicit shutdown returns at
    // once.
    shut_down_ = true;
    Scope scope(*this);
    // Terminate the registry top-down and give the services time to stop. The termination
    // starts inside the machine (an inline event), since in real mode its loop thread runs.
    auto started = std::make_shared<bool>(false);
    scheduler_->schedule_at(
        Nanos(0),
        [this, started] {
            OSIterator* clients = root_->getClientIterator();
            // The clients are gathered before the first terminate, so changes to the root's client
            // list cannot disturb the iteration. The retain keeps each service alive until its own
            // terminate call has returned.
            std::vector<IOService*> tops;
            while (OSObject* client = clients->getNextObject()) {
                client->retain();
                tops.push_back(static_cast<IOService*>(client));
            }
            clients->release();
            for (IOService* service : tops) {
                service->terminate();
                service->release();
            }
            *started = true;
        },
        "shutdown");
    // The started flag is needed because the registry may count as settled before the termination
    // has even begun. It is shared, like the flag in run_thread, since the wait may give up first.
    scheduler_->run_until([this, started] { return *started && registry_state_->settled(); },
                          options_.shutdown_grace);
    // Precedes the releases below, so that scheduled work does not meet services already released.
    scheduler_->shutdown();
    for (detail::ServiceNotifier* notifier : registry_state_->notifiers)
        notifier->release();
    registry_state_->notifiers.clear();
    catalogue_.clear();
    resources_->detach(root_);
    resources_->release();
    resources_ = nullptr;
    root_->release();
    root_ = nullptr;
}

} // namespace olbin::kernel
