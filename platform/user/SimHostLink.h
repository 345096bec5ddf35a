// One connection of this process to the simulated computer (olbin-simhost): the socket, the
// greeting, requests with their replies, and a reader thread that hands events to a sink.
//
// Connecting checks that the server runs as this user (SO_PEERCRED), since the callbacks the
// server sends back are called in this process. Requests may be made from any thread at the
// same time; each waits for its own reply. Once the link is lost every waiting and later
// request answers kIOReturnNotResponding.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/IOReturn.h"
#include "platform/user/wire/Messages.h"
#include "platform/user/wire/OwnedFd.h"

namespace olbin::user {

// Receives the link's events on its reader thread. Implementations must not block for long
// and must not make requests on the link from there.
class LinkEventSink {
public:
    virtual ~LinkEventSink() = default;
    virtual void async_result(const wire::AsyncResult& event) = 0;
    virtual void service_event(const wire::ServiceEvent& event) = 0;
};

// A reply: its status, and the record it carries on success (decode it with `decode`).
struct LinkReply {
    IOReturn status = kIOReturnNotResponding;
    std::vector<uint8_t> packet;
    wire::OwnedFd fd;

    template <class Record> bool decode(Record& record) const {
        wire::MessageReader reader(packet);
        reader.i32();
        return wire::read(reader, record);
    }
};

class SimHostLink {
public:
    // Connects to `path` and waits for the greeting. kIOReturnNotFound when nothing listens
    // there, kIOReturnNotPrivileged when the server is another user or refuses this one,
    // kIOReturnNotResponding when no greeting comes, kIOReturnNoResources when the server is
    // full.
    static IOReturn connect(const std::string& path, LinkEventSink* sink,
                            std::shared_ptr<SimHostLink>& link);

    ~SimHostLink();
    SimHostLink(const SimHostLink&) = delete;
    SimHostLink& operator=(const SimHostLink&) = delete;

    // Sends one request and waits for its reply. Any thread but the reader's.
    template <class Request> LinkReply call(wire::MessageType type, const Request& request) {
        wire::MessageWriter writer(type, next_request_id());
        wire::write(writer, request);
        return exchange(writer);
    }
    // A request without a record (CreatePort, Uptime).
    LinkReply call(wire::MessageType type);

    // Shuts the socket down and joins the reader; waiting requests fail. Not from the sink.
    void close();
    bool alive() const { return alive_.load(); }

private:
    SimHostLink(wire::OwnedFd socket, LinkEventSink* sink);
    uint32_t next_request_id();
    LinkReply exchange(wire::MessageWriter& writer);
    void reader_main();
    void fail_all();

    struct Pending {
        bool done = false;
        LinkReply reply;
    };

    wire::OwnedFd socket_;
    LinkEventSink* sink_;
    std::atomic<bool> alive_{true};
    std::atomic<uint32_t> next_id_{1};
    // Keeps one request's packet whole on the socket; guards nothing else.
    std::mutex send_mutex_;
    // Guards pending_ and each Pending's fields; answered_ waits on it. Neither lock is held
    // while the sink is called. Lock order with the rest of the library: Link.h.
    std::mutex mutex_;
    std::condition_variable answered_;
    std::map<uint32_t, std::shared_ptr<Pending>> pending_;
    std::thread reader_;
};

} // namespace olbin::user
