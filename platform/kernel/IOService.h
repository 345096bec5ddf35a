// A service of the registry: the node of the service tree that drivers, families and user
// clients are. Children (clients) stay in attach order.
//
// Life of a service created by matching: its provider registers (registerService) -> a
// matching thread finds the personalities the provider passes, creates each personality's
// IOClass, init(personality copy) -> attach(provider) -> probe -> start(provider), highest
// probe score first, until one start succeeds per match category -> the driver may
// registerService itself -> ... -> terminate: the service and all its clients become inactive
// at once; then on a terminate thread willTerminate runs top-down, and stop(provider) and
// detach(provider) bottom-up. A service whose start is still running is stopped after its
// start returns (and only when it succeeded).
//
// Which thread: simulated threads and inline events of one machine, unless a call says
// otherwise. Calls that block (waits, synchronous options) are for simulated threads only.
#pragma once

#include "platform/kernel/IORegistryEntry.h"
#include "platform/kernel/IOReturn.h"
#include "platform/kernel/IOTypes.h"

#include <cstdint>
#include <set>
#include <string>

class IONotifier;
class IOService;
class IOUserClient;
class IOWorkLoop;
class OSDictionary;
class OSIterator;
class OSSymbol;

// Options of registerService and terminate.
enum : IOOptionBits {
    kIOServiceRequired = 0x00000001,
    kIOServiceSynchronous = 0x00000002,
    kIOServiceTerminate = 0x00000004,
    kIOServiceAsynchronous = 0x00000008,
};

// Handler of a matching notification: called with each service that matches; the return
// value is ignored.
using IOServiceMatchingNotificationHandler = bool (*)(void* target, void* refCon,
                                                      IOService* newService, IONotifier* notifier);

// Notification types: a service was registered (every time / only the first time it
// matches), or terminated (called after it has been stopped and detached).
extern const OSSymbol* const gIOPublishNotification;
extern const OSSymbol* const gIOFirstPublishNotification;
extern const OSSymbol* const gIOMatchedNotification;
extern const OSSymbol* const gIOFirstMatchNotification;
extern const OSSymbol* const gIOTerminatedNotification;

// Keys of matching dictionaries and personalities (see Catalogue.h).
inline constexpr const char* kIOProviderClassKey = "IOProviderClass";
inline constexpr const char* kIOClassKey = "IOClass";
inline constexpr const char* kIOProbeScoreKey = "IOProbeScore";
inline constexpr const char* kIOMatchCategoryKey = "IOMatchCategory";
inline constexpr const char* kIONameMatchKey = "IONameMatch";
inline constexpr const char* kIOPropertyMatchKey = "IOPropertyMatch";
inline constexpr const char* kIOResourceMatchKey = "IOResourceMatch";
inline constexpr const char* kIOUserClientClassKey = "IOUserClientClass";
inline constexpr const char* kIODefaultMatchCategoryKey = "IODefaultMatchCategory";

class IOService : public IORegistryEntry {
    OSDeclareDefaultStructors(IOService)

public:
    bool init(OSDictionary* dictionary = nullptr) override;

    // ^ Driver life cycle, called by matching and termination.
    // The default accepts (returns this) and leaves the score.
    virtual IOService* probe(IOService* provider, SInt32* score);
    virtual bool start(IOService* provider);
    virtual void stop(IOService* provider);
    // Called top-down on the terminate thread before any stop; true by default.
    virtual bool willTerminate(IOService* provider, IOOptionBits options);
    // Called bottom-up just before stop; true by default.
    virtual bool didTerminate(IOService* provider, IOOptionBits options, bool* defer);

    // Links this service as a client of `provider` (appended to its clients). False for null,
    // for an inactive provider, or when attached there already.
    virtual bool attach(IOService* provider);
    virtual void detach(IOService* provider);
    // The first provider, or null.
    IOService* getProvider() const;
    // The first client, or null; retained iterators over snapshots (attach order).
    IOService* getClient() const;
    OSIterator* getClientIterator() const;
    OSIterator* getProviderIterator() const;

    // Makes the service visible to service waits and notifications, then starts matching
    // drivers against it on a matching thread (only when a personality or a publish
    // notification may want it). kIOServiceSynchronous matches on the calling simulated
    // thread instead. Callable from inline events (without the synchronous option).
    virtual void registerService(IOOptionBits options = 0);
    bool isRegistered() const { return registered_; }

    // Marks this service and, recursively, every client whose providers are all inactive,
    // inactive at once; willTerminate / didTerminate / stop / detach then run on a terminate
    // thread (kIOServiceSynchronous: on the calling simulated thread, returning when done).
    // False when already inactive. Callable from inline events (asynchronous form).
    virtual bool terminate(IOOptionBits options = 0);
    bool isInactive() const { return inactive_; }
    // True while start() runs.
    bool isStarting() const { return starting_; }

    // ^ Messages. The default answers kIOReturnUnsupported.
    virtual IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr);
    // Sends message(type, this, argument) to `client` (an IOService).
    virtual IOReturn messageClient(UInt32 messageType, OSObject* client,
                                   void* messageArgument = nullptr, vm_size_t argSize = 0);
    // Sends it to every client (a snapshot, attach order). Success, or the last failure.
    virtual IOReturn messageClients(UInt32 type, void* argument = nullptr, vm_size_t argSize = 0);

    // The provider's work loop by default (null at the root).
    virtual IOWorkLoop* getWorkLoop() const;

    // ^ Matching.
    // Family-specific keys of a personality or matching dictionary; true by default. May
    // change the probe score.
    virtual bool matchPropertyTable(OSDictionary* table, SInt32* score);
    virtual bool matchPropertyTable(OSDictionary* table);
    // Whether this service passes `table` as a matching dictionary: IOProviderClass (this
    // class or a superclass), IONameMatch, IOPropertyMatch, IOResourceMatch, then
    // matchPropertyTable.
    bool passiveMatch(OSDictionary* table, bool changesOK = false);

    // Matching dictionaries (retained; a given `table` is filled and returned instead).
    static OSDictionary* serviceMatching(const char* className, OSDictionary* table = nullptr);
    static OSDictionary* nameMatching(const char* name, OSDictionary* table = nullptr);
    static OSDictionary* resourceMatching(const char* name, OSDictionary* table = nullptr);
    static OSDictionary* propertyMatching(const OSSymbol* key, const OSObject* value,
                                          OSDictionary* table = nullptr);

    // Waits until a registered, active service passes `matching` or `timeout` nanoseconds of
    // machine time have passed. Returns it retained (the caller releases), or null on
    // time-out. Does not consume `matching`. Simulated threads only (a scheduling point).
    static IOService* waitForMatchingService(OSDictionary* matching, uint64_t timeout = UINT64_MAX);
    // The first registered, active service that passes `matching` now, retained, or null.
    static IOService* copyMatchingService(OSDictionary* matching);
    // Every such service (retained iterator; null when `matching` is null).
    static OSIterator* getMatchingServices(OSDictionary* matching);

    // Calls `handler` for every registered service that passes `matching`: for the publish
    // types now for those present and at every later registration, for the terminated type
    // after each termination. Handlers run on the registering or terminating thread. Retains
    // `matching`. Returns the notifier (remove() ends it), or null for an unknown type.
    static IONotifier* addMatchingNotification(const OSSymbol* type, OSDictionary* matching,
                                               IOServiceMatchingNotificationHandler handler,
                                               void* target, void* ref = nullptr,
                                               SInt32 priority = 0);

    // The calling machine's registry root and IOResources.
    static IOService* getServiceRoot();
    static IOService* getResourceService();
    // Publishes a resource on IOResources (for IOResourceMatch) and rematches it.
    static void publishResource(const char* key, OSObject* value = nullptr);

    // ^ User clients. Creates the class named by the "IOUserClientClass" property,
    // initWithTask(owningTask, securityID, type, properties), attach(this), start(this).
    // kIOReturnUnsupported without the property, kIOReturnNoMemory when the class is unknown
    // or initialisation fails, kIOReturnError when attach or start fails. Simulated threads.
    virtual IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                   OSDictionary* properties, IOUserClient** handler);
    virtual IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                   IOUserClient** handler);

protected:
    void free() override;

private:
    friend class IOServicePrivate;

    bool registered_ = false;
    bool inactive_ = false;
    bool starting_ = false;
    bool started_ = false;
    // Match categories that have a driver on this provider, and those being matched now.
    std::set<std::string> matched_categories_;
    std::set<std::string> categories_in_progress_;
    // The match category this driver took on its provider; empty for a service that was not
    // matched (a nub). Its termination frees the category, so the provider can match again.
    std::string matched_as_category_;
};
