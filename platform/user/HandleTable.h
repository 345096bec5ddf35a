// The process's names of user-side objects: numbers standing for services, iterators,
// connections and ports, each with a count of references held by the program. A service has
// one name per link and registry id while it is referenced, so equal names mean the same
// service. Names start at 1 and are not reused. Any thread.
#pragma once

#include "platform/user/UserObject.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace olbin::user {

class HandleTable {
public:
    static HandleTable& shared();

    // A new name with one reference.
    mach_port_t add(std::shared_ptr<UserObject> object);
    // The name of that service with one more reference (a new name the first time).
    mach_port_t add_service(const std::shared_ptr<Link>& link, uint64_t id);

    std::shared_ptr<UserObject> find(mach_port_t name) const;
    template <class T> std::shared_ptr<T> find_as(mach_port_t name, UserObject::Kind kind) const {
        auto object = find(name);
        return object && object->kind() == kind ? std::static_pointer_cast<T>(object) : nullptr;
    }

    kern_return_t retain(mach_port_t name);
    // Drops one reference. When it was the last, the name is gone and the object is returned
    // for the caller to finish; otherwise null. `status` is kIOReturnBadArgument for an
    // unknown name.
    std::shared_ptr<UserObject> release(mach_port_t name, kern_return_t& status);

private:
    struct Entry {
        std::shared_ptr<UserObject> object;
        uint64_t references = 0;
    };
    // Guards entries_, services_ and next_name_; the innermost lock (order: Link.h).
    mutable std::mutex mutex_;
    std::map<mach_port_t, Entry> entries_;
    std::map<std::pair<const Link*, uint64_t>, mach_port_t> services_;
    mach_port_t next_name_ = 1;
};

} // namespace olbin::user
