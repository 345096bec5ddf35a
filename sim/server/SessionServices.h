// The registry side of one socket client: finding services by matching, resolving the
// registry ids the client names, and the client's matching notifications, whose handlers
// queue ServiceEvents in the session's outbox.
//
// Every call runs the registry work on the session's simulated thread (`worker`); callers are
// the session's socket thread.
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/kernel/Worker.h"
#include "platform/user/wire/Messages.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class IONotifier;
class IOService;

namespace olbin::sim {

class SessionOutbox;

class SessionServices {
public:
    static constexpr size_t kMaxNotifications = 64;

    SessionServices(kernel::Worker& worker, std::shared_ptr<SessionOutbox> outbox);
    ~SessionServices();
    SessionServices(const SessionServices&) = delete;
    SessionServices& operator=(const SessionServices&) = delete;

    // Registry ids of the registered, active services that pass `matching`, in registry
    // order; kIOReturnNoSpace when more than one message holds.
    IOReturn lookup(const wire::Matching& matching, std::vector<uint64_t>& services);
    // The registered, active service of a registry id, retained, or null. On the worker's
    // thread (the caller is already there).
    static IOService* copy_service(uint64_t id);

    // kIOReturnBadArgument for an unknown type or a notification id the client uses already;
    // kIOReturnNoResources past kMaxNotifications. `initial` receives the services present
    // now for the publish types.
    IOReturn add_notification(const wire::AddMatchingNotification& request,
                              std::vector<uint64_t>& initial);
    IOReturn remove_notification(uint32_t notification);
    void remove_all();

private:
    struct Notification;
    static bool handler(void* target, void* ref, IOService* service, IONotifier* notifier);

    kernel::Worker& worker_;
    std::shared_ptr<SessionOutbox> outbox_;
    std::map<uint32_t, std::unique_ptr<Notification>> notifications_;
};

} // namespace olbin::sim
