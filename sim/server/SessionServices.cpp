/*
 * Translates a client's matching requests into registry calls made on the session's worker.
 * lookup() and add_notification() both build their dictionary with kernel_matching(); the first
 * answers with registry ids, the second leaves a notifier whose handler() reports later services
 * to the outbox. Services the handler sees while a notification is being added are gathered apart
 * and returned in the reply. notifications_ is touched only on the calling thread, outside the
 * worker's lambdas, and has no lock of its own.
 */
#include "sim/server/SessionServices.h"

#include "platform/kernel/IONotifier.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSIterator.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSString.h"
#include "platform/kernel/OSSymbol.h"
#include "sim/server/SessionOutbox.h"

#include <atomic>

namespace olbin::sim {

// What handler() gets as its target, by raw pointer. It lives on the heap so that its address
// stays the same when ownership moves into notifications_, and it must outlive its notifier.
struct SessionServices::Notification {
    uint32_t id = 0;
    SessionOutbox* outbox = nullptr;
    IONotifier* notifier = nullptr;
    // While the notification is being added, the handler's calls for services present now
    // go here instead of the outbox.
    std::atomic<bool> collecting{true};
    std::vector<uint64_t> initial;
};

namespace {

// A kernel matching dictionary of `matching` (retained for the caller). Simulated threads.
OSDictionary* kernel_matching(const wire::Matching& matching) {
    // An empty class name falls back to IOService, the base class of all services, so that the
    // name and properties alone narrow the match.
    OSDictionary* table = IOService::serviceMatching(
        matching.class_name.empty() ? "IOService" : matching.class_name.c_str());
    if (table == nullptr)
        return nullptr;
    // Filling a given table answers it with one more reference.
    if (!matching.name.empty())
        IOService::nameMatching(matching.name.c_str(), table)->release();
    if (!matching.properties.empty()) {
        OSDictionary* properties =
            OSDictionary::withCapacity(static_cast<unsigned int>(matching.properties.size()));
        for (const auto& property : matching.properties) {
            OSObject* value =
                property.is_number
                    ? static_cast<OSObject*>(OSNumber::withNumber(property.number, 64))
                    : static_cast<OSObject*>(OSString::withCString(property.text.c_str()));
            properties->setObject(property.key.c_str(), value);
            // The dictionary took its own reference in setObject, so the one from creation is
            // dropped here. The same holds for properties below.
            OSSafeReleaseNULL(value);
        }
        table->setObject(kIOPropertyMatchKey, properties);
        properties->release();
    }
    return table;
}

// Names must match exactly; anything else yields null, which add_notification() reports as
// kIOReturnBadArgument.
const OSSymbol* notification_type(const std::string& name) {
    if (name == "IOServicePublish")
        return gIOPublishNotification;
    if (name == "IOServiceFirstPublish")
        return gIOFirstPublishNotification;
    if (name == "IOServiceMatched")
        return gIOMatchedNotification;
    if (name == "IOServiceFirstMatch")
        return gIOFirstMatchNotification;
    if (name == "IOServiceTerminate")
        return gIOTerminatedNotification;
    return nullptr;
}

} // namespace

SessionServices::SessionServices(kernel::Worker& worker, std::shared_ptr<SessionOutbox> outbox)
    : worker_(worker), outbox_(std::move(outbox)) {}

SessionServices::~SessionServices() {
    remove_all();
}

IOReturn SessionServices::lookup(const wire::Matching& matching, std::vector<uint64_t>& services) {
    return worker_.call([&]() -> IOReturn {
        OSDictionary* table = kernel_matching(matching);
        if (table == nullptr)
            return kIOReturnNoMemory;
        OSIterator* iterator = IOService::getMatchingServices(table);
        // getMatchingServices does not consume the caller's reference to the table, so it is
        // released here whether or not an iterator came back.
        table->release();
        if (iterator == nullptr)
            return kIOReturnNoMemory;
        IOReturn status = kIOReturnSuccess;
        while (OSObject* object = iterator->getNextObject()) {
            // Tested before adding, so exactly kMaxServicesPerMessage services still succeed. One
            // more object ends the walk with kIOReturnNoSpace and leaves the full batch in
            // services. Entries the caller already had there count too.
            if (services.size() == wire::kMaxServicesPerMessage) {
                status = kIOReturnNoSpace;
                break;
            }
            if (auto* service = OSDynamicCast(IOService, object))
                services.push_back(service->getRegistryEntryID());
        }
        iterator->release();
        return status;
    });
}

// Walks all matching services and compares ids, so its cost grows with the registry.
IOService* SessionServices::copy_service(uint64_t id) {
    OSDictionary* table = IOService::serviceMatching("IOService");
    if (table == nullptr)
        return nullptr;
    OSIterator* iterator = IOService::getMatchingServices(table);
    table->release();
    if (iterator == nullptr)
        return nullptr;
    IOService* found = nullptr;
    while (OSObject* object = iterator->getNextObject()) {
        auto* service = OSDynamicCast(IOService, object);
        if (service != nullptr && service->getRegistryEntryID() == id) {
            // Retained before the iterator is released, because the iterator's reference may not
            // last beyond that. The caller owns this one.
            service->retain();
            found = service;
            break;
        }
    }
    iterator->release();
    return found;
}

bool SessionServices::handler(void* target, void*, IOService* service, IONotifier*) {
    auto* notification = static_cast<Notification*>(target);
    if (service == nullptr)
        return true;
    // The flag is atomic because later services may be reported from other threads than the one
    // that adds the notification. Once it is false, initial is not touched again.
    if (notification->collecting.load())
        notification->initial.push_back(service->getRegistryEntryID());
    else
        notification->outbox->push_service(notification->id, service->getRegistryEntryID());
    return true;
}

IOReturn SessionServices::add_notification(const wire::AddMatchingNotification& request,
                                           std::vector<uint64_t>& initial) {
    // These checks need no registry, so they run before the worker is involved. Id 0 is refused
    // like a duplicate.
    if (request.notification == 0 || notifications_.count(request.notification) != 0)
        return kIOReturnBadArgument;
    if (notifications_.size() >= kMaxNotifications)
        return kIOReturnNoResources;
    auto notification = std::make_unique<Notification>();
    notification->id = request.notification;
    notification->outbox = outbox_.get();
    Notification* raw = notification.get();
    const IOReturn status = worker_.call([&]() -> IOReturn {
        const OSSymbol* type = notification_type(request.type);
        if (type == nullptr)
            return kIOReturnBadArgument;
        OSDictionary* table = kernel_matching(request.matching);
        if (table == nullptr)
            return kIOReturnNoMemory;
        // The handler can run before this returns, so id, outbox and collecting must already be
        // set in raw.
        raw->notifier = IOService::addMatchingNotification(type, table, &SessionServices::handler,
                                                           raw, nullptr);
        table->release();
        if (raw->notifier == nullptr)
            return kIOReturnBadArgument;
        // Still on the thread that added it: nothing else ran in between.
        initial.swap(raw->initial);
        raw->collecting = false;
        return kIOReturnSuccess;
    });
    // The failures above all happen with no notifier in place, so nothing points at the
    // Notification that is freed on return.
    if (status != kIOReturnSuccess)
        return status;
    notifications_[request.notification] = std::move(notification);
    return kIOReturnSuccess;
}

IOReturn SessionServices::remove_notification(uint32_t id) {
    auto found = notifications_.find(id);
    if (found == notifications_.end())
        return kIOReturnBadArgument;
    IONotifier* notifier = found->second->notifier;
    // The notifier is removed before the entry is erased, since its handler would otherwise be
    // left with a pointer to freed memory.
    worker_.call([notifier] { notifier->remove(); });
    notifications_.erase(found);
    return kIOReturnSuccess;
}

void SessionServices::remove_all() {
    // Each pass erases the first entry, so the loop ends. The destructor comes through here and
    // still uses worker_, a mere reference, so the worker must outlive this object.
    while (!notifications_.empty())
        remove_notification(notifications_.begin()->first);
}

} // namespace olbin::sim
