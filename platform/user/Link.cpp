/*
 * Routes what arrives over one transport to the notification ports of this process. Asynchronous
 * results are looked up by port number and service events by notification number; each is posted
 * to its port as a delivery, so user callbacks run later and outside the link's mutex. An event
 * without a route is dropped.
 */
#include "platform/user/Link.h"

#include "platform/user/HandleTable.h"
#include "platform/user/IONotificationPort.h"

#include <cstdint>

namespace olbin::user {

IOReturn Link::connect(const std::string& path, std::shared_ptr<Link>& link) {
    std::shared_ptr<Link> made(new Link);
    IOReturn status = SimHostLink::connect(path, made.get(), made->transport_);
    if (status != kIOReturnSuccess)
        return status;
    // Assigned only on success, so a failed connect leaves the caller's pointer as it was.
    link = std::move(made);
    return kIOReturnSuccess;
}

Link::~Link() {
    // The reader thread calls into this object: it must have ended before the routes go.
    if (transport_)
        transport_->close();
}

void Link::add_port(uint32_t remote, IONotificationPort* port) {
    std::lock_guard lock(mutex_);
    ports_[remote] = port;
}

void Link::remove_port(uint32_t remote) {
    std::lock_guard lock(mutex_);
    ports_.erase(remote);
}

void Link::add_matching(uint32_t notification, MatchingRoute route) {
    std::lock_guard lock(mutex_);
    matching_[notification] = std::move(route);
}

void Link::remove_matching(uint32_t notification) {
    std::lock_guard lock(mutex_);
    matching_.erase(notification);
}

void Link::forget_port(IONotificationPort* port) {
    std::lock_guard lock(mutex_);
    std::erase_if(ports_, [port](const auto& entry) { return entry.second == port; });
    // One port can serve several notifications, and these are keyed by notification number, so
    // they are found by comparing the pointer.
    std::erase_if(matching_, [port](const auto& entry) { return entry.second.port == port; });
}

void Link::async_result(const wire::AsyncResult& event) {
    // Held through the post, so forget_port cannot return, and the port cannot be deleted, while
    // it is in use here.
    std::lock_guard lock(mutex_);
    auto found = ports_.find(event.port);
    if (found == ports_.end())
        return;
    found->second->post([event] {
        if (event.callback == 0)
            return;
        // The callback and refcon are this process's own values, given to the driver by
        // this process and sent back unchanged.
        auto callback = reinterpret_cast<IOAsyncCallback>(static_cast<uintptr_t>(event.callback));
        void* args[wire::kMaxAsyncArgs] = {};
        for (size_t i = 0; i < event.args.size(); ++i)
            args[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(event.args[i]));
        callback(reinterpret_cast<void*>(static_cast<uintptr_t>(event.refcon)), event.result, args,
                 static_cast<uint32_t>(event.args.size()));
    });
}

void Link::service_event(const wire::ServiceEvent& event) {
    std::lock_guard lock(mutex_);
    auto found = matching_.find(event.notification);
    if (found == matching_.end())
        return;
    // Copied because the map entry may be erased before the delivery runs.
    const MatchingRoute route = found->second;
    route.port->post([weak = weak_from_this(), route, services = event.services] {
        auto link = weak.lock();
        auto iterator = route.iterator_object.lock();
        // A queued delivery keeps neither the link nor the iterator alive; if either is gone, no
        // names are made and no callback runs.
        if (!link || !iterator)
            return;
        {
            std::lock_guard hold(iterator->mutex);
            for (uint64_t id : services)
                iterator->objects.push_back(HandleTable::shared().add_service(link, id));
        }
        // Called after the iterator's mutex is released, because draining through IOIteratorNext
        // locks it again.
        if (route.callback != nullptr)
            route.callback(route.refcon, route.iterator);
    });
}

} // namespace olbin::user
