/*
 * Runs the cleanup that fits the kind of a user-side object and tells the server where it holds a
 * counterpart. An object's own mutex covers only the change of its state and is released before
 * the server is called.
 */
#include "platform/user/ObjectFinisher.h"

#include "platform/user/Link.h"

#include <sys/mman.h>

namespace olbin::user {

kern_return_t close_connection(ConnectionObject& connection) {
    {
        std::lock_guard lock(connection.mutex);
        if (connection.closed)
            return kIOReturnNotOpen;
        // Set under the mutex, so of two racing callers one unmaps and sends ServiceClose while
        // the other gets kIOReturnNotOpen.
        connection.closed = true;
        for (auto& [type, mapping] : connection.mappings)
            ::munmap(mapping.address, mapping.size);
        connection.mappings.clear();
    }
    // On a dead link the connection is already marked closed and unmapped; only the message is
    // skipped.
    if (!connection.link->alive())
        return kIOReturnNotResponding;
    return connection.link->transport()
        .call(wire::MessageType::ServiceClose, wire::ServiceClose{connection.connection})
        .status;
}

void finish_object(UserObject& object) {
    switch (object.kind()) {
    case UserObject::Kind::Iterator: {
        auto& iterator = static_cast<IteratorObject&>(object);
        std::deque<io_object_t> left;
        {
            std::lock_guard lock(iterator.mutex);
            // Taking the names out first keeps the iterator's mutex free while IOObjectRelease
            // runs.
            left.swap(iterator.objects);
        }
        for (io_object_t name : left)
            IOObjectRelease(name);
        if (iterator.notification != 0) {
            if (auto link = iterator.link.lock()) {
                // The local route is removed even when the link is dead; only a live one has a
                // server to tell.
                link->remove_matching(iterator.notification);
                if (link->alive())
                    link->transport().call(wire::MessageType::RemoveNotification,
                                           wire::RemoveNotification{iterator.notification});
            }
        }
        break;
    }
    case UserObject::Kind::Connection:
        close_connection(static_cast<ConnectionObject&>(object));
        break;
    case UserObject::Kind::MasterPort:
        static_cast<MasterPortObject&>(object).link->close();
        break;
    case UserObject::Kind::Service:
    case UserObject::Kind::FireWireService:
    case UserObject::Kind::Port:
        break;
    }
}

} // namespace olbin::user
