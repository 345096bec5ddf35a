// One client of the socket server: its socket, a reader thread that takes requests one at a
// time and answers each, a writer thread that sends asynchronous results and service
// notifications as they come, and everything the client made: connections (each with its own
// simulated thread), notification ports, matching notifications, FireWire opens.
//
// A malformed or oversized message ends the session. So does the client leaving; either way
// every connection it opened gets clientClose, its notifications end, its FireWire opens are
// closed and its ports destroyed. Events caused by a request are sent before its reply.
//
// Threads: constructed and shut down by the server's accept thread; its own two threads do
// the rest.
#pragma once

#include "platform/kernel/Machine.h"
#include "platform/kernel/Task.h"
#include "platform/kernel/Worker.h"
#include "platform/user/wire/MessageReader.h"
#include "platform/user/wire/MessageWriter.h"
#include "platform/user/wire/OwnedFd.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace olbin::sim {

class FireWireOpenTable;
class FireWireUserBackend;
class SessionConnection;
class SessionOutbox;
class SessionPorts;
class SessionServices;
class SimulatorControl;

// What every session of one server shares.
struct SessionContext {
    kernel::Machine& machine;
    FireWireUserBackend* firewire = nullptr; // null: the FireWire user library is unsupported
    SimulatorControl* control = nullptr;     // null: simulator control is unsupported
    FireWireOpenTable& firewire_opens;
    std::atomic<uint64_t>& malformed_clients; // counted when a session ends on a bad message
};

class ClientSession {
public:
    static constexpr size_t kMaxConnections = 64;

    ClientSession(SessionContext context, wire::OwnedFd socket, uint64_t id, pid_t peer_pid);
    // Joins the threads (shut_down first when they still run).
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Sends the greeting and starts the threads.
    void start();
    // Makes the reader stop as if the client had left. Any thread.
    void shut_down();
    bool finished() const { return finished_.load(); }
    uint64_t id() const { return id_; }

private:
    // A reply being built, and the descriptor that goes with it (memory mapping).
    struct Outgoing {
        explicit Outgoing(uint32_t request_id) : writer(wire::MessageType::Reply, request_id) {}
        wire::MessageWriter writer;
        wire::OwnedFd fd;
    };
    void reader_main();
    void writer_main();
    // Sends the events waiting now. The caller holds send_mutex_.
    bool flush_events_locked();
    bool send_locked(const std::vector<uint8_t>& packet, int fd = -1);
    void send_reply(Outgoing& reply);
    // Answers one request; false when it is malformed.
    bool dispatch(wire::MessageReader& in, Outgoing& reply);
    bool dispatch_registry(wire::MessageReader& in, Outgoing& reply);
    bool dispatch_connection(wire::MessageReader& in, Outgoing& reply);
    bool dispatch_firewire(wire::MessageReader& in, Outgoing& reply);
    bool dispatch_control(wire::MessageReader& in, Outgoing& reply);
    SessionConnection* connection(uint32_t id);
    void teardown();

    SessionContext context_;
    wire::OwnedFd socket_;
    const uint64_t id_;
    task task_;
    // The client may see the machine's work through its notifications and mapped memory as it
    // happens; until the session ends.
    std::unique_ptr<kernel::Scheduler::Onlooker> onlooker_;
    std::unique_ptr<kernel::Worker> worker_; // the session's simulated thread
    std::shared_ptr<SessionOutbox> outbox_;
    std::unique_ptr<SessionPorts> ports_;
    std::unique_ptr<SessionServices> services_;
    std::map<uint32_t, std::unique_ptr<SessionConnection>> connections_;
    uint32_t next_connection_ = 1;
    std::mutex send_mutex_;
    std::thread reader_;
    std::thread writer_;
    std::atomic<bool> finished_{false};
};

} // namespace olbin::sim
