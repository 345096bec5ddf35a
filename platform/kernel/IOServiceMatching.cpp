// IOService: registration, matching of drivers and of service lookups, and notifications.
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOResources.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSCollectionIterator.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSString.h"
#include "platform/kernel/OSSymbol.h"
#include "platform/kernel/detail/IOServicePrivate.h"
#include "platform/kernel/detail/RegistryState.h"
#include "platform/kernel/detail/ServiceNotifier.h"

#include <algorithm>
#include <memory>
#include <string>

using olbin::kernel::Machine;
using olbin::kernel::detail::ServiceNotifier;

// Registers services, finds and starts drivers for them, answers service lookups and delivers
// notifications. Registration marks the service, wakes waiters and leads to runMatching, on the
// calling thread or a spawned one, which announces the service and then tries the catalogue's
// candidates one match category at a time. Lookups instead walk the tree from the root and test
// each registered, active service against a dictionary. The threads meet in the machine's registry
// state and in registry_changed, which is woken after a change so that waiters check their
// condition again. Tree walks and candidate lists carry references that the receiver must release.
const OSSymbol* const gIOPublishNotification = OSSymbol::withCString("IOServicePublish");
const OSSymbol* const gIOFirstPublishNotification = OSSymbol::withCString("IOServiceFirstPublish");
const OSSymbol* const gIOMatchedNotification = OSSymbol::withCString("IOServiceMatched");
const OSSymbol* const gIOFirstMatchNotification = OSSymbol::withCString("IOServiceFirstMatch");
const OSSymbol* const gIOTerminatedNotification = OSSymbol::withCString("IOServiceTerminate");

namespace {

// Accepts one string or an array of strings, where a single equal name is enough. Array elements
// that are not strings are skipped; an empty array or a value of another type matches nothing.
bool name_matches(const IOService* service, OSObject* names) {
    if (auto* name = OSDynamicCast(OSString, names))
        return name->isEqualTo(service->getName());
    if (auto* array = OSDynamicCast(OSArray, names)) {
        for (unsigned int i = 0; i < array->getCount(); ++i)
            if (auto* name = OSDynamicCast(OSString, array->getObject(i)))
                if (name->isEqualTo(service->getName()))
                    return true;
    }
    return false;
}

// Every wanted key must be present with an equal value, so an empty dictionary matches any
// service.
bool properties_match(const IOService* service, OSDictionary* wanted) {
    for (unsigned int i = 0; i < wanted->getCount(); ++i) {
        const OSString* key = wanted->getKey(i);
        OSObject* have = service->getProperty(key);
        if (!have || !have->isEqualTo(wanted->getObject(key)))
            return false;
    }
    return true;
}

// Keys within a dictionary are joined by "and", the dictionaries of an array by "or": [{a:1, b:2},
// {c:3}] passes a service with both a=1 and b=2, or one with c=3. An empty array passes none.
bool property_match(const IOService* service, OSObject* match) {
    if (auto* dict = OSDynamicCast(OSDictionary, match))
        return properties_match(service, dict);
    if (auto* array = OSDynamicCast(OSArray, match)) {
        for (unsigned int i = 0; i < array->getCount(); ++i)
            if (auto* dict = OSDynamicCast(OSDictionary, array->getObject(i)))
                if (properties_match(service, dict))
                    return true;
    }
    return false;
}

// Either way the result carries one reference for the caller, so the builders below need not care
// whether the table was given or new.
OSDictionary* matching_table(OSDictionary* table) {
    if (table) {
        table->retain();
        return table;
    }
    return OSDictionary::withCapacity(2);
}

// Personalities without a string category share the default one and therefore compete with each
// other for a single place on the provider.
std::string category_of(OSDictionary* personality) {
    auto* category = OSDynamicCast(OSString, personality->getObject(kIOMatchCategoryKey));
    return category ? category->getCStringNoCopy() : kIODefaultMatchCategoryKey;
}

} // namespace

// All keys present in the table must pass, and absent keys put no limit on the service. The score
// is written before the tests, so it means something only when the result is true.
bool IOServicePrivate::matchWithScore(IOService* service, OSDictionary* table, SInt32* score) {
    if (!service || !table)
        return false;
    *score = 0;
    // The number is read as unsigned and then cast, which lets negative scores through: 4294967295
    // becomes -1.
    if (auto* probeScore = OSDynamicCast(OSNumber, table->getObject(kIOProbeScoreKey)))
        *score = static_cast<SInt32>(probeScore->unsigned32BitValue());
    if (OSObject* wanted = table->getObject(kIOProviderClassKey)) {
        auto* className = OSDynamicCast(OSString, wanted);
        // metaCast also accepts superclasses, so a table naming a base class matches services of
        // derived classes. A value that is not a string fails instead of being ignored.
        if (!className || !service->metaCast(className->getCStringNoCopy()))
            return false;
    }
    if (OSObject* names = table->getObject(kIONameMatchKey))
        if (!name_matches(service, names))
            return false;
    if (OSObject* match = table->getObject(kIOPropertyMatchKey))
        if (!property_match(service, match))
            return false;
    // Looks at the properties of the machine's resources service, not at those of the service
    // being matched; only the presence of the key counts, not its value.
    if (OSObject* resource = table->getObject(kIOResourceMatchKey)) {
        auto* key = OSDynamicCast(OSString, resource);
        Machine* machine = Machine::current();
        if (!key || !machine || !machine->resources() || !machine->resources()->getProperty(key))
            return false;
    }
    // Runs last, so a family's hook sees only services that passed the general keys and can adjust
    // a score that already holds IOProbeScore.
    return service->matchPropertyTable(table, score);
}

// Forwards to the form without a score, so a subclass may override whichever form it needs.
bool IOService::matchPropertyTable(OSDictionary* table, SInt32*) {
    return matchPropertyTable(table);
}

bool IOService::matchPropertyTable(OSDictionary*) {
    return true;
}

// The score is computed into a local and dropped, since a lookup only needs yes or no.
bool IOService::passiveMatch(OSDictionary* table, bool) {
    SInt32 score = 0;
    return IOServicePrivate::matchWithScore(this, table, &score);
}

OSDictionary* IOService::serviceMatching(const char* className, OSDictionary* table) {
    OSDictionary* dict = matching_table(table);
    OSString* name = OSString::withCString(className);
    if (name) {
        dict->setObject(kIOProviderClassKey, name);
        // The dictionary holds its own reference to the value, so the one from creation is dropped
        // here; the other builders do the same.
        name->release();
    }
    return dict;
}

OSDictionary* IOService::nameMatching(const char* name, OSDictionary* table) {
    OSDictionary* dict = matching_table(table);
    OSString* value = OSString::withCString(name);
    if (value) {
        dict->setObject(kIONameMatchKey, value);
        value->release();
    }
    return dict;
}

OSDictionary* IOService::resourceMatching(const char* name, OSDictionary* table) {
    // Only the resources service can pass the result: for the name "X" the table holds
    // IOProviderClass "IOResources" and IOResourceMatch "X".
    OSDictionary* dict = serviceMatching("IOResources", table);
    OSString* value = OSString::withCString(name);
    if (value) {
        dict->setObject(kIOResourceMatchKey, value);
        value->release();
    }
    return dict;
}

OSDictionary* IOService::propertyMatching(const OSSymbol* key, const OSObject* value,
                                          OSDictionary* table) {
    OSDictionary* dict = matching_table(table);
    // Without both key and value no IOPropertyMatch entry is added, and the table comes back
    // otherwise unchanged.
    if (key && value) {
        OSDictionary* properties = OSDictionary::withCapacity(1);
        properties->setObject(key, value);
        dict->setObject(kIOPropertyMatchKey, properties);
        properties->release();
    }
    return dict;
}

// Depth-first walk with each service listed before its clients. If the root has clients A and B,
// and A has client C, the result is root, A, C, B. Each listed service is retained once and the
// caller must release them all; a null root gives an empty list.
std::vector<IOService*> IOServicePrivate::collectServices(IOService* root) {
    std::vector<IOService*> services;
    if (!root)
        return services;
    std::vector<IOService*> stack{root};
    while (!stack.empty()) {
        IOService* service = stack.back();
        stack.pop_back();
        // A service with several providers is reached once through each of them, but may be listed
        // and retained only once.
        if (std::find(services.begin(), services.end(), service) != services.end())
            continue;
        service->retain();
        services.push_back(service);
        OSIterator* clients = service->getClientIterator();
        std::vector<IOService*> children;
        while (OSObject* client = clients->getNextObject())
            children.push_back(static_cast<IOService*>(client));
        clients->release();
        // Reversed onto the stack so clients come out in attach order.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
    return services;
}

IOService* IOService::copyMatchingService(OSDictionary* matching) {
    if (!matching)
        return nullptr;
    Machine& machine = Machine::require_current("IOService::copyMatchingService");
    IOService* found = nullptr;
    // The loop runs on after a hit because the remaining services still have to be released. The
    // one found gets a second reference, which goes to the caller.
    for (IOService* service : IOServicePrivate::collectServices(machine.root())) {
        if (!found && service->isRegistered() && !service->isInactive() &&
            service->passiveMatch(matching)) {
            found = service;
            found->retain();
        }
        service->release();
    }
    return found;
}

OSIterator* IOService::getMatchingServices(OSDictionary* matching) {
    if (!matching)
        return nullptr;
    Machine& machine = Machine::require_current("IOService::getMatchingServices");
    std::vector<OSObject*> found;
    std::vector<IOService*> all = IOServicePrivate::collectServices(machine.root());
    for (IOService* service : all)
        if (service->isRegistered() && !service->isInactive() && service->passiveMatch(matching))
            found.push_back(service);
    // Built before the walk's references are released, so the services are still alive when the
    // iterator takes them over.
    OSIterator* iterator = OSCollectionIterator::withObjects(found);
    for (IOService* service : all)
        service->release();
    return iterator;
}

IOService* IOService::waitForMatchingService(OSDictionary* matching, uint64_t timeout) {
    if (!matching)
        return nullptr;
    Machine& machine = Machine::require_current("IOService::waitForMatchingService");
    olbin::kernel::Nanos start = machine.now();
    std::optional<olbin::kernel::Nanos> deadline;
    // UINT64_MAX means no deadline at all. Other timeouts are cut to what still fits in a signed
    // 64-bit time: with a start of 100, the largest is INT64_MAX - 100, so the sum cannot
    // overflow.
    if (timeout != UINT64_MAX) {
        uint64_t limit = static_cast<uint64_t>(INT64_MAX - start.count());
        deadline = start + olbin::kernel::Nanos(static_cast<int64_t>(std::min(timeout, limit)));
    }
    for (;;) {
        // The lookup comes before the deadline check, so a timeout of 0 still makes one attempt,
        // and a service that appears right at the deadline is returned.
        if (IOService* service = copyMatchingService(matching))
            return service;
        if ((deadline && machine.now() >= *deadline) || olbin::kernel::Scheduler::aborting())
            return nullptr;
        // Any registry change ends the wait, related or not, which is why the loop repeats the
        // lookup each time.
        machine.registry_changed().wait(deadline);
    }
}

void IOService::publishResource(const char* key, OSObject* value) {
    Machine& machine = Machine::require_current("IOService::publishResource");
    IOService* resources = machine.resources();
    if (!key || !resources)
        return;
    // Without a value the property becomes true, which is enough for IOResourceMatch because that
    // tests only for presence.
    if (value)
        resources->setProperty(key, value);
    else
        resources->setProperty(key, true);
    machine.registry_changed().wake_all();
    // Not announced: the resources service is only matched again for drivers that waited for this
    // key, and publish notifications are not repeated.
    IOServicePrivate::spawnMatching(machine, resources, false);
}

void IOService::registerService(IOOptionBits options) {
    if (inactive_)
        return;
    Machine& machine = Machine::require_current("IOService::registerService");
    // Set before the wake-up, because the woken lookups skip services that are not registered.
    registered_ = true;
    machine.registry_changed().wake_all();
    if (options & kIOServiceSynchronous) {
        OLBIN_KERNEL_CHECK(!olbin::kernel::Scheduler::in_inline_event() &&
                               olbin::kernel::SimThread::current() != nullptr,
                           "synchronous registerService outside a simulated thread");
        // Counted like the work of a spawned matching thread, so the number covers both ways of
        // matching. Waiters are woken after it drops again.
        ++machine.registry_state().matching_in_flight;
        IOServicePrivate::runMatching(this, true);
        --machine.registry_state().matching_in_flight;
        machine.registry_changed().wake_all();
        return;
    }
    // A matching thread only when there is something for it to do: a driver that may match
    // or a notification that may want to hear of the service.
    if (IOServicePrivate::hasMatchingWork(machine, this))
        IOServicePrivate::spawnMatching(machine, this, true);
}

// Errs on the side of yes: a live publish notifier counts without testing whether its dictionary
// passes this service. Only when there is none is the catalogue asked.
bool IOServicePrivate::hasMatchingWork(Machine& machine, IOService* provider) {
    for (ServiceNotifier* notifier : machine.registry_state().notifiers)
        if (notifier->kind() != ServiceNotifier::Kind::Terminated && !notifier->removed())
            return true;
    std::vector<olbin::kernel::Catalogue::Candidate> candidates =
        machine.catalogue().candidates_for(provider);
    // The candidates come with retained personalities, which must be given back even though only
    // their number matters here.
    for (auto& candidate : candidates)
        candidate.personality->release();
    return !candidates.empty();
}

void IOServicePrivate::spawnMatching(Machine& machine, IOService* provider, bool announce) {
    // Held by the thread's body: whether the body runs or is dropped at shutdown, the
    // provider is released and the work counted out exactly once.
    struct InFlight {
        Machine& machine;
        IOService* provider;
        // The count rises before the thread is spawned, so there is no moment when work is pending
        // but uncounted.
        InFlight(Machine& m, IOService* p) : machine(m), provider(p) {
            provider->retain();
            ++machine.registry_state().matching_in_flight;
        }
        ~InFlight() {
            --machine.registry_state().matching_in_flight;
            machine.registry_changed().wake_all();
            provider->release();
        }
    };
    // The thread's body captures this shared pointer, and the destructor runs when the last copy
    // goes, keeping the provider alive until then.
    auto work = std::make_shared<InFlight>(machine, provider);
    machine.spawn(std::string("match ") + provider->getName(),
                  [work, announce] { runMatching(work->provider, announce); });
}

namespace {

struct Prospect {
    IOService* service;
    SInt32 score;
};

// Creates, attaches and probes one personality's driver; null when it declines.
IOService* probe_one(Machine& machine, IOService* provider, OSDictionary* personality,
                     SInt32* score) {
    auto* className = OSDynamicCast(OSString, personality->getObject(kIOClassKey));
    if (!className) {
        IOLog("IOService: personality without IOClass for %s\n", provider->getName());
        return nullptr;
    }
    OSObject* object = machine.classes().alloc(className->view());
    // Null for an unknown class as well as for one that is not a service; an object of the wrong
    // kind is released below.
    auto* service = OSDynamicCast(IOService, object);
    if (!service) {
        IOLog("IOService: cannot create class %s for %s\n", className->getCStringNoCopy(),
              provider->getName());
        if (object)
            object->release();
        return nullptr;
    }
    // Each instance gets its own copy of the personality as its property table.
    OSDictionary* properties = OSDictionary::withDictionary(personality);
    bool ready = service->init(properties);
    properties->release();
    // Attached before probe, so the driver can already reach its provider through getProvider()
    // while probing.
    if (!ready || !service->attach(provider)) {
        service->release();
        return nullptr;
    }
    IOService* chosen = service->probe(provider, score);
    // Only the instance itself counts as acceptance. For null or any other object the attachment
    // is undone and the instance released.
    if (chosen != service) {
        service->detach(provider);
        service->release();
        return nullptr;
    }
    return service;
}

// Probes all candidates first and starts drivers only afterwards, since a probe may change the
// order. With A at 100 and B at 50, a probe that raises B to 200 makes B start first; A is started
// only if B fails. The list is a copy, so sorting it leaves the caller's order alone, and its
// personalities still belong to the caller.
void match_category(Machine& machine, IOService* provider, const std::string& category,
                    std::vector<olbin::kernel::Catalogue::Candidate> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    std::vector<Prospect> prospects;
    for (auto& candidate : candidates) {
        // Stops further probing only; drivers probed so far still pass through the loop below,
        // which detaches and releases them.
        if (provider->isInactive())
            break;
        SInt32 score = candidate.score;
        if (IOService* service = probe_one(machine, provider, candidate.personality, &score))
            prospects.push_back({service, score});
    }
    // Sorts again by the scores left by probe. The sort is stable, so drivers with equal scores
    // keep the order in which they were probed.
    std::stable_sort(prospects.begin(), prospects.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    bool matched = false;
    for (const Prospect& prospect : prospects) {
        IOService* service = prospect.service;
        // Checked for each prospect because an earlier start may have ended the provider or this
        // service. Once one driver has matched, the rest fall through to be detached and released.
        if (!matched && !provider->isInactive() && !service->isInactive()) {
            IOServicePrivate::starting(service) = true;
            bool ok = service->start(provider);
            // Cleared, and the outcome stored, before the wake-up, so that woken threads see the
            // finished state of the start.
            IOServicePrivate::starting(service) = false;
            IOServicePrivate::started(service) = ok;
            machine.registry_changed().wake_all();
            if (ok) {
                matched = true;
                // Recorded on both sides: the provider's entry keeps later matching from filling
                // the category twice, and the driver remembers which category it holds.
                IOServicePrivate::matchedCategories(provider).insert(category);
                IOServicePrivate::matchedAsCategory(service) = category;
                // The attachment keeps the driver; the creation reference goes.
                service->release();
                continue;
            }
        }
        service->detach(provider);
        service->release();
    }
}

} // namespace

void IOServicePrivate::runMatching(IOService* provider, bool announce) {
    Machine& machine = Machine::require_current("IOService matching");
    // Returns before any candidate is fetched, so there are no personalities to release on this
    // path.
    if (provider->isInactive())
        return;
    // Publish handlers hear of the service before any of its drivers is probed in this run.
    if (announce)
        deliverPublish(machine, provider);
    std::vector<olbin::kernel::Catalogue::Candidate> candidates =
        machine.catalogue().candidates_for(provider);
    // Distinct categories in order of first appearance; each is matched on its own, so a provider
    // can end up with one driver per category.
    std::vector<std::string> categories;
    for (const auto& candidate : candidates) {
        std::string category = category_of(candidate.personality);
        if (std::find(categories.begin(), categories.end(), category) == categories.end())
            categories.push_back(category);
    }
    for (const std::string& category : categories) {
        // Another matching thread may be working on the category of this provider: wait for
        // it, then look again whether the category has its driver.
        while (categoriesInProgress(provider).count(category) && !provider->isInactive() &&
               !olbin::kernel::Scheduler::aborting())
            machine.registry_changed().wait();
        // If the other thread found a driver, the category is skipped; if all its starts failed,
        // this thread tries for itself. The loop continues rather than returning, so the
        // personalities are still released at the end.
        if (provider->isInactive() || matchedCategories(provider).count(category))
            continue;
        std::vector<olbin::kernel::Catalogue::Candidate> group;
        for (const auto& candidate : candidates)
            if (category_of(candidate.personality) == category)
                group.push_back(candidate);
        // Marks the category as busy while probes and starts run, which may block. It is erased
        // before the wake-up, or waiting threads would find it still busy and sleep on.
        categoriesInProgress(provider).insert(category);
        match_category(machine, provider, category, group);
        categoriesInProgress(provider).erase(category);
        machine.registry_changed().wake_all();
    }
    for (auto& candidate : candidates)
        candidate.personality->release();
}

void IOServicePrivate::deliverPublish(Machine& machine, IOService* service) {
    // Goes through a retained copy, because a handler may add or remove notifiers and so change
    // the machine's list. One added meanwhile is not called in this pass.
    std::vector<ServiceNotifier*> notifiers = machine.registry_state().notifiers;
    for (ServiceNotifier* notifier : notifiers)
        notifier->retain();
    for (ServiceNotifier* notifier : notifiers) {
        if (notifier->kind() != ServiceNotifier::Kind::Terminated)
            notifier->deliver(service);
        notifier->release();
    }
}

// Uses the same retained copy as deliverPublish, but passes the service only to notifiers of the
// terminated kind.
void IOServicePrivate::deliverTerminated(Machine& machine, IOService* service) {
    std::vector<ServiceNotifier*> notifiers = machine.registry_state().notifiers;
    for (ServiceNotifier* notifier : notifiers)
        notifier->retain();
    for (ServiceNotifier* notifier : notifiers) {
        if (notifier->kind() == ServiceNotifier::Kind::Terminated)
            notifier->deliver(service);
        notifier->release();
    }
}

IONotifier* IOService::addMatchingNotification(const OSSymbol* type, OSDictionary* matching,
                                               IOServiceMatchingNotificationHandler handler,
                                               void* target, void* ref, SInt32) {
    if (!type || !matching || !handler)
        return nullptr;
    // The published and matched types share one kind, as do their two first-time forms. The
    // priority argument has no effect on the order of delivery.
    ServiceNotifier::Kind kind;
    if (type->isEqualTo(gIOPublishNotification) || type->isEqualTo(gIOMatchedNotification))
        kind = ServiceNotifier::Kind::Publish;
    else if (type->isEqualTo(gIOFirstPublishNotification) ||
             type->isEqualTo(gIOFirstMatchNotification))
        kind = ServiceNotifier::Kind::FirstPublish;
    else if (type->isEqualTo(gIOTerminatedNotification))
        kind = ServiceNotifier::Kind::Terminated;
    else
        return nullptr;
    Machine& machine = Machine::require_current("IOService::addMatchingNotification");
    auto* notifier = new ServiceNotifier;
    if (!notifier->init(kind, matching, handler, target, ref)) {
        notifier->release();
        return nullptr;
    }
    // The machine's list holds one reference; remove() drops it. The caller's pointer is
    // valid until then.
    machine.registry_state().notifiers.push_back(notifier);
    // The notifier is already in the list at this point, so a service registered while handlers
    // run here is not missed. Terminated notifiers skip this step, as they concern only later
    // terminations.
    if (kind != ServiceNotifier::Kind::Terminated) {
        for (IOService* service : IOServicePrivate::collectServices(machine.root())) {
            if (service->isRegistered() && !service->isInactive())
                notifier->deliver(service);
            service->release();
        }
    }
    return notifier;
}
