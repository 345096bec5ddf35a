// The registry half of IOKitLib.h: matching, iterators, object references, notification
// ports and matching notifications.
#include "platform/user/HandleTable.h"
#include "platform/user/IOKitLib.h"
#include "platform/user/IONotificationPort.h"
#include "platform/user/LinkDirectory.h"
#include "platform/user/MatchingTranslation.h"
#include "platform/user/ObjectFinisher.h"

#include <atomic>

using olbin::user::HandleTable;
using olbin::user::IteratorObject;
using olbin::user::Link;
using olbin::user::LinkDirectory;
using olbin::user::MatchingRequest;
using olbin::user::UserObject;
namespace wire = olbin::wire;

namespace {

// Takes one reference of `matching` whatever happens, as the IOKit calls that consume it.
struct ConsumedDictionary {
    CFDictionaryRef dictionary;
    // Runs on every way out of the holding function, so calls that fail early on a bad argument
    // consume the reference too.
    ~ConsumedDictionary() { CFRelease(dictionary); }
};

// Builds a one-entry dictionary that the caller owns. A null text gives a null dictionary rather
// than one that lacks its value.
CFMutableDictionaryRef dictionary_with(const char* key, const char* text) {
    if (text == nullptr)
        return nullptr;
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef value = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
    CFDictionarySetValue(dictionary, CFSTR(key), value);
    // The dictionary retained the string when it was set, so the reference from creation is
    // dropped here; keeping it would leak the string.
    CFRelease(value);
    return dictionary;
}

// Finds the services of `request`: registry services, or the one FireWire device of a GUID.
kern_return_t find_services(mach_port_t master, const MatchingRequest& request,
                            std::shared_ptr<Link>& link, std::vector<io_object_t>& found) {
    // Appends to `found` one name per service, each holding a reference that passes to the caller.
    // `link` receives the link that `master` stands for.
    kern_return_t status = LinkDirectory::shared().link_for(master, link);
    if (status != kIOReturnSuccess)
        return status;
    if (request.firewire_guid) {
        auto reply = link->transport().call(wire::MessageType::FireWireFind,
                                            wire::FireWireFind{*request.firewire_guid});
        if (reply.status == kIOReturnSuccess)
            found.push_back(
                HandleTable::shared().add(std::make_shared<olbin::user::FireWireServiceObject>(
                    link, *request.firewire_guid)));
        // A device that is not there counts as a successful search with nothing found, so the
        // caller gets an empty iterator instead of an error. Other failures pass through
        // unchanged.
        return reply.status == kIOReturnNotFound ? kIOReturnSuccess : reply.status;
    }
    auto reply = link->transport().call(wire::MessageType::GetMatchingServices,
                                        wire::GetMatchingServices{request.matching});
    if (reply.status != kIOReturnSuccess)
        return reply.status;
    wire::ServiceList list;
    if (!reply.decode(list))
        return kIOReturnIPCError;
    for (uint64_t id : list.services)
        found.push_back(HandleTable::shared().add_service(link, id));
    return kIOReturnSuccess;
}

// Numbers begin at 1 because an iterator's notification field is set to 0 when its registration
// has failed, so 0 must not name a live one.
std::atomic<uint32_t> g_next_notification{1};

} // namespace

mach_port_t mach_task_self() {
    return 1;
}

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
    if (masterPort == nullptr)
        return kIOReturnBadArgument;
    std::shared_ptr<Link> link;
    // The link is looked up only to learn whether the simulated computer can be reached. The
    // status reports that, while `masterPort` is written even on failure.
    kern_return_t status = LinkDirectory::shared().link_for(kIOMasterPortDefault, link);
    *masterPort = kIOMasterPortDefault;
    return status;
}

CFMutableDictionaryRef IOServiceMatching(const char* className) {
    return dictionary_with(kIOProviderClassKey, className);
}

CFMutableDictionaryRef IOServiceNameMatching(const char* name) {
    return dictionary_with(kIONameMatchKey, name);
}

kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
    ConsumedDictionary consumed{matching};
    MatchingRequest request;
    // Checked before the link is touched, so a dictionary that cannot be translated costs no round
    // trip.
    if (existing == nullptr || !olbin::user::translate_matching(matching, request))
        return kIOReturnBadArgument;
    std::shared_ptr<Link> link;
    std::vector<io_object_t> found;
    kern_return_t status = find_services(masterPort, request, link, found);
    if (status != kIOReturnSuccess)
        return status;
    auto iterator = std::make_shared<IteratorObject>();
    // The references move into the iterator along with the names, which is why nothing is retained
    // or released here.
    iterator->objects.assign(found.begin(), found.end());
    *existing = HandleTable::shared().add(iterator);
    return kIOReturnSuccess;
}

io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching) {
    io_iterator_t iterator = IO_OBJECT_NULL;
    // The nested call consumes `matching` whether it succeeds or fails, so it must not be released
    // again here.
    if (IOServiceGetMatchingServices(masterPort, matching, &iterator) != kIOReturnSuccess)
        return IO_OBJECT_NULL;
    // Must come before the release: popping the name takes it out of the iterator, so its
    // reference belongs to the caller and outlasts the iterator. With no match this is
    // IO_OBJECT_NULL.
    io_service_t first = IOIteratorNext(iterator);
    IOObjectRelease(iterator);
    return first;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    auto object =
        HandleTable::shared().find_as<IteratorObject>(iterator, UserObject::Kind::Iterator);
    // An invalid name and a drained iterator both answer IO_OBJECT_NULL; IOIteratorIsValid tells
    // them apart.
    if (!object)
        return IO_OBJECT_NULL;
    // Link::service_event's deliveries append to the same queue under this mutex, possibly on
    // another thread.
    std::lock_guard lock(object->mutex);
    if (object->objects.empty())
        return IO_OBJECT_NULL;
    io_object_t next = object->objects.front();
    // Removed without a release, since the reference the iterator held is now the caller's.
    object->objects.pop_front();
    return next;
}

// Tests only that the name still stands for an iterator; a drained one remains valid.
Boolean IOIteratorIsValid(io_iterator_t iterator) {
    return HandleTable::shared().find_as<IteratorObject>(iterator, UserObject::Kind::Iterator) !=
           nullptr;
}

kern_return_t IOObjectRetain(io_object_t object) {
    return HandleTable::shared().retain(object);
}

kern_return_t IOObjectRelease(io_object_t object) {
    kern_return_t status;
    // Hands back the object only when its last reference went. Its cleanup then runs after the
    // table call has returned, and the status is the table's whatever the cleanup does.
    auto last = HandleTable::shared().release(object, status);
    if (last)
        olbin::user::finish_object(*last);
    return status;
}

Boolean IOObjectIsEqualTo(io_object_t object, io_object_t anObject) {
    // Two null names are not equal, so two failed lookups are not taken for the same service.
    return object != IO_OBJECT_NULL && object == anObject;
}

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID) {
    auto service =
        HandleTable::shared().find_as<olbin::user::ServiceObject>(entry, UserObject::Kind::Service);
    if (!service || entryID == nullptr)
        return kIOReturnBadArgument;
    *entryID = service->id;
    return kIOReturnSuccess;
}

IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort) {
    std::shared_ptr<Link> link;
    if (LinkDirectory::shared().link_for(masterPort, link) != kIOReturnSuccess)
        return nullptr;
    // The remote port comes first because its number is both what the port object is built with
    // and the key under which the link routes results to it.
    auto reply = link->transport().call(wire::MessageType::CreatePort);
    wire::PortCreated created;
    if (reply.status != kIOReturnSuccess || !reply.decode(created))
        return nullptr;
    auto* port = new IONotificationPort(link, created.port);
    port->set_mach_port(HandleTable::shared().add(std::make_shared<olbin::user::PortObject>(port)));
    // Done last: from here on the link may post to the port from another thread, so the port must
    // already be complete, mach port name included.
    link->add_port(created.port, port);
    return port;
}

void IONotificationPortDestroy(IONotificationPortRef notify) {
    if (notify == nullptr)
        return;
    // Routes go first. Once this returns, neither asynchronous results nor service events can find
    // the port through the link, which must hold before it is deleted.
    notify->link()->forget_port(notify);
    if (notify->link()->alive())
        notify->link()->transport().call(wire::MessageType::DestroyPort,
                                         wire::DestroyPort{notify->remote()});
    kern_return_t status;
    HandleTable::shared().release(notify->mach_port(), status);
    // Comes last because the steps above still read the link, the remote number and the mach port
    // name from the port.
    delete notify;
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
    // The source is borrowed: no reference is added for the caller, and the port releases its own
    // when destroyed.
    return notify == nullptr ? nullptr : notify->source();
}

mach_port_t IONotificationPortGetMachPort(IONotificationPortRef notify) {
    return notify == nullptr ? MACH_PORT_NULL : notify->mach_port();
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const char* notificationType,
                                               CFDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification) {
    ConsumedDictionary consumed{matching};
    MatchingRequest request;
    // A request for a FireWire GUID is refused here; only the one-time search in find_services
    // handles it.
    if (notifyPort == nullptr || notificationType == nullptr || notification == nullptr ||
        !olbin::user::translate_matching(matching, request) || request.firewire_guid)
        return kIOReturnBadArgument;
    const auto& link = notifyPort->link();
    if (!link->alive())
        return kIOReturnNotResponding;

    wire::AddMatchingNotification add;
    // The number is chosen on this side, so the route can exist before the simulated computer has
    // heard of the notification.
    add.notification = g_next_notification.fetch_add(1);
    add.type = notificationType;
    add.matching = request.matching;
    add.port = notifyPort->remote();

    auto iterator = std::make_shared<IteratorObject>();
    iterator->link = link;
    iterator->notification = add.notification;
    const io_iterator_t name = HandleTable::shared().add(iterator);
    // Routed before the request goes, so that events sent before the reply find their way.
    link->add_matching(add.notification,
                       Link::MatchingRoute{notifyPort, callback, refCon, name, iterator});
    auto reply = link->transport().call(wire::MessageType::AddMatchingNotification, add);
    wire::NotificationAdded added;
    // Undone in order: the route goes first so events stop finding it, then the number is cleared,
    // and only then is the name released, since dropping the last reference runs finish_object on
    // the iterator. A failed call's own status wins over kIOReturnIPCError, which marks an
    // unreadable reply.
    if (reply.status != kIOReturnSuccess || !reply.decode(added)) {
        link->remove_matching(add.notification);
        iterator->notification = 0;
        IOObjectRelease(name);
        return reply.status != kIOReturnSuccess ? reply.status : kIOReturnIPCError;
    }
    {
        // The route is already live, so a delivery on the run loop may be filling this iterator at
        // the same moment.
        std::lock_guard lock(iterator->mutex);
        // The callback is not called for these services; the caller has to drain the returned
        // iterator itself to see them.
        for (uint64_t id : added.initial)
            iterator->objects.push_back(HandleTable::shared().add_service(link, id));
    }
    *notification = name;
    return kIOReturnSuccess;
}
