// IOService: termination. Phase 1 (in terminate, at once): the service and every client left
// without an active provider become inactive. Phase 2 (terminate thread): willTerminate
// top-down. Phase 3: bottom-up, each service waits until its start has returned, then
// didTerminate and stop (only when started) and detach from its providers; then the
// terminated notifications.
#include "platform/kernel/IOService.h"
#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSIterator.h"
#include "platform/kernel/detail/IOServicePrivate.h"
#include "platform/kernel/detail/RegistryState.h"

#include <memory>
#include <string>

using olbin::kernel::Machine;

namespace {

// Also true for a service with no providers, as nothing then clears the flag.
bool all_providers_inactive(IOService* service) {
    OSIterator* providers = service->getProviderIterator();
    bool inactive = true;
    while (OSObject* provider = providers->getNextObject())
        if (!static_cast<IOService*>(provider)->isInactive())
            inactive = false;
    providers->release();
    return inactive;
}

// Marks depth-first, listing a service ahead of the clients reached through it. A client with
// several providers is skipped until the walk comes through the last active one. Say A provides B
// and C, which both provide D: under B, D is skipped because C is still active, under C it is
// taken, and victims becomes A, B, C, D.
void mark_inactive(IOService* service, std::vector<IOService*>& victims) {
    IOServicePrivate::inactive(service) = true;
    // This reference keeps the victim alive through both later phases; runTermination gives it
    // back.
    service->retain();
    victims.push_back(service);
    OSIterator* clients = service->getClientIterator();
    while (OSObject* object = clients->getNextObject()) {
        auto* client = static_cast<IOService*>(object);
        if (!client->isInactive() && all_providers_inactive(client))
            mark_inactive(client, victims);
    }
    clients->release();
}

// Copies the providers out, so that runTermination can detach from them with no registry iterator
// open.
std::vector<IOService*> providers_of(IOService* service) {
    std::vector<IOService*> providers;
    OSIterator* iterator = service->getProviderIterator();
    while (OSObject* provider = iterator->getNextObject())
        providers.push_back(static_cast<IOService*>(provider));
    iterator->release();
    return providers;
}

} // namespace

bool IOService::terminate(IOOptionBits options) {
    // Also covers a client that was already marked through its provider: its termination is under
    // way.
    if (inactive_)
        return false;
    Machine& machine = Machine::require_current("IOService::terminate");
    std::vector<IOService*> victims;
    mark_inactive(this, victims);
    machine.registry_changed().wake_all();

    if (options & kIOServiceSynchronous) {
        // runTermination can block until a start returns, so the caller must be a thread that can
        // be parked.
        OLBIN_KERNEL_CHECK(!olbin::kernel::Scheduler::in_inline_event() &&
                               olbin::kernel::SimThread::current() != nullptr,
                           "synchronous terminate outside a simulated thread");
        ++machine.registry_state().terminations_in_flight;
        IOServicePrivate::runTermination(std::move(victims), options);
        --machine.registry_state().terminations_in_flight;
        machine.registry_changed().wake_all();
        return true;
    }
    // Each termination gets its own thread: one that waits for a slow start must not hold
    // up the others.
    struct InFlight {
        Machine& machine;
        std::vector<IOService*> victims;
        // Counts in the calling thread, so the termination is already in flight before the new
        // thread first runs.
        InFlight(Machine& m, std::vector<IOService*> v) : machine(m), victims(std::move(v)) {
            ++machine.registry_state().terminations_in_flight;
        }
        // If the thread body ran, victims has been moved out and is empty here. If it never ran,
        // the references are still here and are released now.
        ~InFlight() {
            for (IOService* victim : victims)
                victim->release();
            --machine.registry_state().terminations_in_flight;
            machine.registry_changed().wake_all();
        }
    };
    auto work = std::make_shared<InFlight>(machine, std::move(victims));
    machine.spawn(std::string("terminate ") + getName(), [work, options] {
        IOServicePrivate::runTermination(std::move(work->victims), options);
    });
    return true;
}

// Takes over one reference for each entry of victims, which must be ordered providers first.
void IOServicePrivate::runTermination(std::vector<IOService*> victims, IOOptionBits options) {
    Machine& machine = Machine::require_current("IOService termination");
    // Released however this ends (also when shutdown aborts the thread).
    struct Release {
        std::vector<IOService*>& victims;
        ~Release() {
            for (IOService* victim : victims)
                victim->release();
        }
    } release{victims};

    // Each victim hears this before the first one is stopped.
    for (IOService* victim : victims)
        victim->willTerminate(victim->getProvider(), options);

    // Backwards through the list, so clients stop before their providers: A, B, C, D is handled as
    // D, C, B, A.
    for (auto it = victims.rbegin(); it != victims.rend(); ++it) {
        IOService* victim = *it;
        // registry_changed is woken for many reasons, so the condition is tested again after each
        // wake. Shutdown ends the wait too.
        while (starting(victim) && !olbin::kernel::Scheduler::aborting())
            machine.registry_changed().wait();
        // Read after the wait, so that it includes what start itself attached.
        std::vector<IOService*> providers = providers_of(victim);
        IOService* provider = providers.empty() ? nullptr : providers.front();
        if (started(victim)) {
            bool defer = false;
            victim->didTerminate(provider, options, &defer);
            victim->stop(provider);
            started(victim) = false;
        }
        for (IOService* each : providers) {
            victim->detach(each);
            // Frees the category this victim held on the provider, so the provider no longer
            // counts as matched in it.
            const std::string& category = matchedAsCategory(victim);
            if (!category.empty())
                matchedCategories(each).erase(category);
        }
        // A service that was never registered sends no terminated notification.
        if (victim->isRegistered())
            deliverTerminated(machine, victim);
    }
    machine.registry_changed().wake_all();
}
