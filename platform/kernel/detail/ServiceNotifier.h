// One matching notification registered with IOService::addMatchingNotification. Internal.
#pragma once

#include "platform/kernel/IONotifier.h"
#include "platform/kernel/IOService.h"

#include <set>

class OSDictionary;

namespace olbin::kernel::detail {

class ServiceNotifier : public IONotifier {
    OSDeclareDefaultStructors(ServiceNotifier)

public:
    enum class Kind { Publish, FirstPublish, Terminated };

    // Takes a reference on `matching`.
    bool init(Kind kind, OSDictionary* matching, IOServiceMatchingNotificationHandler handler,
              void* target, void* ref);

    void remove() override;
    bool disable() override;
    void enable(bool was) override;

    Kind kind() const { return kind_; }
    bool removed() const { return removed_; }
    // Calls the handler when the notifier is live and `service` passes its dictionary (and,
    // for first-publish, was not announced before).
    void deliver(IOService* service);

protected:
    void free() override;

private:
    using OSObject::init;
    Kind kind_ = Kind::Publish;
    OSDictionary* matching_ = nullptr;
    IOServiceMatchingNotificationHandler handler_ = nullptr;
    void* target_ = nullptr;
    void* ref_ = nullptr;
    bool enabled_ = true;
    bool removed_ = false;
    std::set<uint64_t> announced_; // registry ids, for first-publish
};

} // namespace olbin::kernel::detail
