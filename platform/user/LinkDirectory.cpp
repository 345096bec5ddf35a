/*
 * Resolves a master port name to a link. A private port is looked up in the handle table, while
 * the default port uses a cached link that is connected on demand and replaced once it is found
 * dead.
 */
#include "platform/user/LinkDirectory.h"

#include "platform/user/HandleTable.h"
#include "platform/user/wire/SocketPath.h"

namespace olbin::user {

LinkDirectory& LinkDirectory::shared() {
    static LinkDirectory directory;
    return directory;
}

IOReturn LinkDirectory::link_for(mach_port_t master, std::shared_ptr<Link>& link) {
    if (master != kIOMasterPortDefault) {
        auto port =
            HandleTable::shared().find_as<MasterPortObject>(master, UserObject::Kind::MasterPort);
        if (!port)
            return kIOReturnBadArgument;
        link = port->link;
        return link->alive() ? kIOReturnSuccess : kIOReturnNotResponding;
    }
    std::lock_guard lock(mutex_);
    if (!default_ || !default_->alive()) {
        std::shared_ptr<Link> made;
        // Connecting into a local leaves default_ unchanged on failure, so the next call simply
        // tries again.
        IOReturn status = Link::connect(wire::default_socket_path(), made);
        if (status != kIOReturnSuccess)
            return status;
        default_ = std::move(made);
    }
    link = default_;
    return kIOReturnSuccess;
}

void LinkDirectory::reset_default() {
    std::shared_ptr<Link> dropped;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and closed after it, so close() never runs with mutex_ held.
        dropped.swap(default_);
    }
    if (dropped)
        dropped->close();
}

} // namespace olbin::user
