// What waits to be sent to one socket client besides replies: service notifications queued by
// matching handlers, and a wake-up for the session's writer whenever one of the client's
// notification ports received a message. Handlers and port listeners run on simulated
// threads and inline events, so pushing never blocks beyond a short lock. Any thread.
#pragma once

#include "platform/user/wire/Messages.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace olbin::sim {

class SessionOutbox {
public:
    // Queued service events beyond this many are dropped and counted (a client that stopped
    // reading must not make the server grow without bound).
    static constexpr size_t kMaxQueuedEvents = 4096;

    void push_service(uint32_t notification, uint64_t service);
    // Wakes the writer (a port has messages).
    void signal();
    // Blocks until signalled, events are queued or close() was called; false once closed.
    bool wait();
    void close();

    std::deque<wire::ServiceEvent> take_service_events();
    uint64_t dropped() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<wire::ServiceEvent> events_;
    bool signalled_ = false;
    bool closed_ = false;
    uint64_t dropped_ = 0;
};

} // namespace olbin::sim
