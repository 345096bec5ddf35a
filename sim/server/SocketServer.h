// The simulated computer's socket: olbin-simhost serves its user side through it. It binds a
// SOCK_SEQPACKET Unix socket at the configured path (mode 0600), accepts clients, and admits
// only peers whose uid (SO_PEERCRED) is the server's own; every admitted client becomes a
// ClientSession. The wire protocol is platform/user/wire/WireFormat.h.
//
// The machine must be in real mode (sessions wait for their simulated threads on the wall
// clock) and must outlive the server: stop the server before shutting the machine down.
//
// Threads: start and stop from one outside thread; the server runs an accept thread; counters
// from any thread.
#pragma once

#include "platform/kernel/Machine.h"
#include "platform/user/wire/OwnedFd.h"
#include "sim/server/FireWireOpenTable.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace olbin::sim {

class ClientSession;
class FireWireUserBackend;
class SimulatorControl;

struct SocketServerOptions {
    // Empty: default_socket_path() (OLBIN_SIMHOST_SOCKET, else the user's runtime directory).
    std::string path;
    FireWireUserBackend* firewire = nullptr;
    SimulatorControl* control = nullptr;
    // Clients beyond this many at once are refused.
    size_t max_clients = 32;
};

class SocketServer {
public:
    SocketServer(kernel::Machine& machine, SocketServerOptions options);
    // Stops (see stop()).
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Binds and starts accepting. False with `error` when the path cannot be served: its
    // directory is not fit, another server answers there, or the socket calls fail. A stale
    // socket file nobody answers on is replaced.
    bool start(std::string& error);
    // Stops accepting, ends every session (each client gets clientClose on its connections),
    // removes the socket file. Idempotent.
    void stop();

    const std::string& path() const { return path_; }
    size_t active_clients() const;
    uint64_t refused_peers() const { return refused_.load(); }
    uint64_t malformed_clients() const { return malformed_.load(); }

private:
    void accept_main();
    void admit(wire::OwnedFd client);
    void reap_finished();

    kernel::Machine& machine_;
    SocketServerOptions options_;
    std::string path_;
    wire::OwnedFd listener_;
    wire::OwnedFd wake_; // eventfd that ends the accept thread's poll
    std::thread accept_thread_;
    FireWireOpenTable firewire_opens_;
    mutable std::mutex mutex_;
    std::list<std::unique_ptr<ClientSession>> sessions_;
    uint64_t next_session_ = 1;
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> malformed_{0};
    bool started_ = false;
};

} // namespace olbin::sim
