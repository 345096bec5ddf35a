/*
 * Calls a handler for services that pass a matching dictionary, as long as the notifier is enabled
 * and not removed. init takes a reference on the dictionary that free gives back; remove unlists
 * the notifier from its machine and drops the reference the list held. disable returns the
 * previous state so that enable can restore it.
 */
#include "platform/kernel/detail/ServiceNotifier.h"

#include "platform/kernel/Machine.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/detail/RegistryState.h"

#include <algorithm>

namespace olbin::kernel::detail {

OSDefineMetaClassAndStructors(ServiceNotifier, IONotifier)

    bool ServiceNotifier::init(Kind kind, OSDictionary* matching,
                               IOServiceMatchingNotificationHandler handler, void* target,
                               void* ref) {
    if (!matching || !handler || !IONotifier::init())
        return false;
    kind_ = kind;
    matching->retain();
    matching_ = matching;
    handler_ = handler;
    target_ = target;
    ref_ = ref;
    return true;
}

void ServiceNotifier::remove() {
    if (removed_)
        return;
    removed_ = true;
    Machine& machine = Machine::require_current("IONotifier::remove");
    auto& notifiers = machine.registry_state().notifiers;
    auto it = std::find(notifiers.begin(), notifiers.end(), this);
    if (it != notifiers.end()) {
        notifiers.erase(it);
        // This may be the last reference, so nothing touches the object afterwards.
        release();
    }
}

bool ServiceNotifier::disable() {
    bool was = enabled_;
    enabled_ = false;
    return was;
}

void ServiceNotifier::enable(bool was) {
    enabled_ = was;
}

void ServiceNotifier::deliver(IOService* service) {
    if (removed_ || !enabled_ || !service->passiveMatch(matching_))
        return;
    // The id is recorded only after the checks above, so a service skipped while the notifier was
    // disabled can still be announced later.
    if (kind_ == Kind::FirstPublish && !announced_.insert(service->getRegistryEntryID()).second)
        return;
    handler_(target_, ref_, service, this);
}

void ServiceNotifier::free() {
    if (matching_) {
        matching_->release();
        matching_ = nullptr;
    }
    IONotifier::free();
}

} // namespace olbin::kernel::detail
