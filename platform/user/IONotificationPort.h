// A notification port of the user library: the simulated computer's port that asynchronous
// results of this process's connections are sent to, and the run-loop source on which they,
// and service notifications, are delivered. Deliveries are queued on the link's reader thread
// and performed in arrival order on the thread that runs the source's run loop. Lock order:
// Link.h.
#pragma once

#include "platform/user/IOKitLib.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace olbin::user {
class Link;
}

struct IONotificationPort {
public:
    // Deliveries beyond this many wait nowhere: they are dropped and counted.
    static constexpr size_t kMaxQueued = 4096;

    IONotificationPort(std::shared_ptr<olbin::user::Link> link, uint32_t remote);
    ~IONotificationPort();
    IONotificationPort(const IONotificationPort&) = delete;
    IONotificationPort& operator=(const IONotificationPort&) = delete;

    const std::shared_ptr<olbin::user::Link>& link() const { return link_; }
    uint32_t remote() const { return remote_; }
    mach_port_t mach_port() const { return mach_port_; }
    void set_mach_port(mach_port_t name) { mach_port_ = name; }
    CFRunLoopSourceRef source() const { return source_; }

    // Queues a delivery and signals the source. Any thread.
    void post(std::function<void()> delivery);
    uint64_t dropped() const;

private:
    static void perform(void* info);

    std::shared_ptr<olbin::user::Link> link_;
    const uint32_t remote_;
    mach_port_t mach_port_ = MACH_PORT_NULL;
    CFRunLoopSourceRef source_ = nullptr;
    // Guards queue_ and dropped_. Taken under the link's lock (Link::async_result,
    // service_event) and released before the source is signalled or a delivery runs.
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    uint64_t dropped_ = 0;
};
