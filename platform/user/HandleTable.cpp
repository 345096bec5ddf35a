/*
 * Maps numeric names to shared objects and counts the references the program holds on each name.
 * Names come from one rising counter, and a second map leads from a link and registry id back to
 * the service's name, so asking again raises the count instead of making a new name. One mutex
 * covers both maps, which must change together.
 */
#include "platform/user/HandleTable.h"

namespace olbin::user {

HandleTable& HandleTable::shared() {
    static HandleTable table;
    return table;
}

mach_port_t HandleTable::add(std::shared_ptr<UserObject> object) {
    std::lock_guard lock(mutex_);
    const mach_port_t name = next_name_++;
    entries_[name] = Entry{std::move(object), 1};
    return name;
}

mach_port_t HandleTable::add_service(const std::shared_ptr<Link>& link, uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(link.get(), id);
    if (auto found = services_.find(key); found != services_.end()) {
        ++entries_[found->second].references;
        return found->second;
    }
    const mach_port_t name = next_name_++;
    entries_[name] = Entry{std::make_shared<ServiceObject>(link, id), 1};
    services_[key] = name;
    return name;
}

// The returned shared_ptr keeps the object alive after the lock is dropped, even if another thread
// releases the name.
std::shared_ptr<UserObject> HandleTable::find(mach_port_t name) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(name);
    return found == entries_.end() ? nullptr : found->second.object;
}

kern_return_t HandleTable::retain(mach_port_t name) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(name);
    if (found == entries_.end())
        return kIOReturnBadArgument;
    ++found->second.references;
    return kIOReturnSuccess;
}

std::shared_ptr<UserObject> HandleTable::release(mach_port_t name, kern_return_t& status) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(name);
    if (found == entries_.end()) {
        status = kIOReturnBadArgument;
        return nullptr;
    }
    status = kIOReturnSuccess;
    if (--found->second.references > 0)
        return nullptr;
    auto object = std::move(found->second.object);
    entries_.erase(found);
    // Without this erase, a later add_service would find the dead name and bring it back as an
    // entry with no object.
    if (object->kind() == UserObject::Kind::Service) {
        const auto& service = static_cast<const ServiceObject&>(*object);
        services_.erase(std::make_pair(service.link.get(), service.id));
    }
    return object;
}

} // namespace olbin::user
