// A link to the simulated computer as the IOKit layer uses it: the socket connection
// (SimHostLink) and the routing of its events to the notification ports of this process.
// Internal to the user library. Any thread.
#pragma once

#include "platform/user/IOKitLib.h"
#include "platform/user/SimHostLink.h"
#include "platform/user/UserObject.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace olbin::user {

class Link : public LinkEventSink, public std::enable_shared_from_this<Link> {
public:
    static IOReturn connect(const std::string& path, std::shared_ptr<Link>& link);
    ~Link() override;

    SimHostLink& transport() { return *transport_; }
    bool alive() const { return transport_->alive(); }
    void close() { transport_->close(); }

    // Results sent to the server's port `remote` go to `port` until removed.
    void add_port(uint32_t remote, IONotificationPort* port);
    void remove_port(uint32_t remote);

    struct MatchingRoute {
        IONotificationPort* port = nullptr;
        IOServiceMatchingCallback callback = nullptr;
        void* refcon = nullptr;
        io_iterator_t iterator = IO_OBJECT_NULL;
        std::weak_ptr<IteratorObject> iterator_object;
    };
    void add_matching(uint32_t notification, MatchingRoute route);
    void remove_matching(uint32_t notification);
    // Drops every route of `port` (the port is being destroyed).
    void forget_port(IONotificationPort* port);

    // ^LinkEventSink (the transport's reader thread)
    void async_result(const wire::AsyncResult& event) override;
    void service_event(const wire::ServiceEvent& event) override;

private:
    Link() = default;

    std::shared_ptr<SimHostLink> transport_;
    std::mutex mutex_; // guards the routes; taken before a port's own lock
    std::map<uint32_t, IONotificationPort*> ports_;
    std::map<uint32_t, MatchingRoute> matching_;
};

} // namespace olbin::user
