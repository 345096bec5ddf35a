// A link to the simulated computer as the IOKit layer uses it: the socket connection
// (SimHostLink) and the routing of its events to the notification ports of this process.
// Internal to the user library. Any thread.
//
// Lock order of the user library (the control panel's threads share these objects): a lock
// may be taken while only locks above it are held.
//   1. LinkDirectory::mutex_   (the default link)
//   2. Link::mutex_            (the routes)
//   3. IONotificationPort::mutex_ (the delivery queue; released before the source is signalled)
//   4. RunLoopSource::mutex_   (a source's signal and its loops)
//   5. RunLoop::mutex_         (a loop's entries and runs)
// On the run loop's thread a delivery takes, with none of these held, an iterator's or a
// connection's own mutex (UserObject.h), then HandleTable::mutex_. SimHostLink's two mutexes
// come below LinkDirectory's (a default link connects under it) and are never held while its
// reader thread calls the sink (this link's lock).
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
    // Guards ports_ and matching_; held while a delivery is posted to a port.
    std::mutex mutex_;
    std::map<uint32_t, IONotificationPort*> ports_;
    std::map<uint32_t, MatchingRoute> matching_;
};

} // namespace olbin::user
