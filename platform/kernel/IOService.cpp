// IOService: attachment, the default life-cycle operations, messages and user clients.
// Matching lives in IOServiceMatching.cpp, termination in IOServiceTerminate.cpp.
#include "platform/kernel/IOService.h"

#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOResources.h"
#include "platform/kernel/IOUserClient.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSCollectionIterator.h"
#include "platform/kernel/OSString.h"

// Supplies the default behaviour of a node in the service tree: life-cycle hooks that accept,
// links to providers and clients, message passing and the creation of user clients. Providers are
// the parents and clients the children of a registry entry in gIOServicePlane, and lookups pass
// over entries that are not services. Messages travel from a provider to its clients, while a work
// loop request climbs from client to provider. Subclasses override the hooks they need.
OSDefineMetaClassAndStructors(IOService, IORegistryEntry)

    namespace {

    // Keeps the order of the entries and takes no references, so a caller that runs foreign code
    // while using the result must retain the services itself.
    std::vector<IOService*> services_of(const std::vector<IORegistryEntry*>& entries) {
        std::vector<IOService*> services;
        for (IORegistryEntry* entry : entries)
            if (auto* service = OSDynamicCast(IOService, entry))
                services.push_back(service);
        return services;
    }

} // namespace

bool IOService::init(OSDictionary* dictionary) {
    return IORegistryEntry::init(dictionary);
}

IOService* IOService::probe(IOService*, SInt32*) {
    return this;
}

bool IOService::start(IOService*) {
    return true;
}

void IOService::stop(IOService*) {}

bool IOService::willTerminate(IOService*, IOOptionBits) {
    return true;
}

bool IOService::didTerminate(IOService*, IOOptionBits, bool* defer) {
    // The pointer is optional; when given, it is written so that the caller reads a definite
    // answer.
    if (defer)
        *defer = false;
    return true;
}

bool IOService::attach(IOService* provider) {
    // An inactive provider is refused so that no new client joins a part of the tree that is going
    // away.
    if (!provider || provider->isInactive())
        return false;
    return attachToParent(provider, gIOServicePlane);
}

void IOService::detach(IOService* provider) {
    detachFromParent(provider, gIOServicePlane);
}

IOService* IOService::getProvider() const {
    for (IORegistryEntry* entry : parentEntries())
        if (auto* service = OSDynamicCast(IOService, entry))
            return service;
    return nullptr;
}

IOService* IOService::getClient() const {
    for (IORegistryEntry* entry : childEntries())
        if (auto* service = OSDynamicCast(IOService, entry))
            return service;
    return nullptr;
}

// Works on a copied list, so clients that attach or detach during the iteration do not disturb it.
OSIterator* IOService::getClientIterator() const {
    std::vector<IOService*> clients = services_of(childEntries());
    return OSCollectionIterator::withObjects(
        std::vector<OSObject*>(clients.begin(), clients.end()));
}

OSIterator* IOService::getProviderIterator() const {
    std::vector<IOService*> providers = services_of(parentEntries());
    return OSCollectionIterator::withObjects(
        std::vector<OSObject*>(providers.begin(), providers.end()));
}

IOReturn IOService::message(UInt32, IOService*, void*) {
    return kIOReturnUnsupported;
}

IOReturn IOService::messageClient(UInt32 messageType, OSObject* client, void* messageArgument,
                                  vm_size_t) {
    auto* service = OSDynamicCast(IOService, client);
    if (!service)
        return kIOReturnBadArgument;
    return service->message(messageType, this, messageArgument);
}

// A later success does not clear an earlier failure: answers of success, unsupported, success give
// unsupported. Since the default message() answers unsupported, one client that does not handle
// the type is enough for a failing result.
IOReturn IOService::messageClients(UInt32 type, void* argument, vm_size_t argSize) {
    // A snapshot, retained: a client may detach (or be freed) while it handles the message.
    std::vector<IOService*> clients = services_of(childEntries());
    for (IOService* client : clients)
        client->retain();
    IOReturn result = kIOReturnSuccess;
    for (IOService* client : clients) {
        IOReturn answer = messageClient(type, client, argument, argSize);
        if (answer != kIOReturnSuccess)
            result = answer;
        // Released only after its own message, as this may be the last reference to a client that
        // detached meanwhile.
        client->release();
    }
    return result;
}

// Recurses through the first provider of each service until an override answers or a service has
// no provider.
IOWorkLoop* IOService::getWorkLoop() const {
    IOService* provider = getProvider();
    return provider ? provider->getWorkLoop() : nullptr;
}

IOService* IOService::getServiceRoot() {
    return olbin::kernel::Machine::require_current("IOService::getServiceRoot").root();
}

IOService* IOService::getResourceService() {
    return olbin::kernel::Machine::require_current("IOService::getResourceService").resources();
}

IOReturn IOService::newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                  OSDictionary* properties, IOUserClient** handler) {
    if (!handler)
        return kIOReturnBadArgument;
    *handler = nullptr;
    auto* className = OSDynamicCast(OSString, getProperty(kIOUserClientClassKey));
    if (!className)
        return kIOReturnUnsupported;
    olbin::kernel::Machine& machine =
        olbin::kernel::Machine::require_current("IOService::newUserClient");
    OSObject* object = machine.classes().alloc(className->view());
    // Null both when the class could not be created and when it is not a user client; in the
    // second case the object still exists and is released below.
    auto* client = OSDynamicCast(IOUserClient, object);
    if (!client) {
        IOLog("IOService: user client class %s is unknown\n", className->getCStringNoCopy());
        if (object)
            object->release();
        return kIOReturnNoMemory;
    }
    if (!client->initWithTask(owningTask, securityID, type, properties)) {
        client->release();
        return kIOReturnNoMemory;
    }
    if (!client->attach(this)) {
        client->release();
        return kIOReturnError;
    }
    // The attachment is already made here, so a failed start has to undo it before the creation
    // reference is dropped.
    if (!client->start(this)) {
        client->detach(this);
        client->release();
        return kIOReturnError;
    }
    *handler = client;
    // The creation reference is not released on success; it leaves with the pointer in handler.
    return kIOReturnSuccess;
}

// Goes through the virtual five-argument form, so a subclass that overrides only that one is
// reached from here too.
IOReturn IOService::newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                  IOUserClient** handler) {
    return newUserClient(owningTask, securityID, type, nullptr, handler);
}

void IOService::free() {
    IORegistryEntry::free();
}
