/*
 * Listens on a Unix packet socket and turns accepted connections into ClientSessions. start()
 * prepares the socket and then launches one accept thread, which polls the listener together with
 * an eventfd. admit() either refuses a new peer or adds its session to sessions_, and the same
 * thread later takes finished sessions out. stop() writes to the eventfd, joins the thread and
 * only then shuts down the remaining sessions. mutex_ guards sessions_.
 */
#include "sim/server/SocketServer.h"

#include "platform/user/wire/Messages.h"
#include "platform/user/wire/PacketSocket.h"
#include "platform/user/wire/SocketPath.h"
#include "sim/server/ClientSession.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace olbin::sim {

namespace {

// Connections waiting to be accepted.
constexpr int kBacklog = 16;

// Reads errno, so it has to be called before any cleanup that could overwrite it, as the failure
// paths in start() do.
std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// True when something accepts connections at `address` (another server is running there).
bool someone_answers(const sockaddr_un& address) {
    // A socket file left behind by a server that ended refuses the connect, which is how start()
    // tells it from a live one. The probe closes itself on return.
    wire::OwnedFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    return probe.valid() &&
           ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void refuse(int fd, IOReturn status) {
    wire::MessageWriter writer(wire::MessageType::Refused, 0);
    wire::write(writer, wire::Refused{status});
    wire::send_packet(fd, writer.packet());
}

} // namespace

SocketServer::SocketServer(kernel::Machine& machine, SocketServerOptions options)
    : machine_(machine), options_(std::move(options)) {}

SocketServer::~SocketServer() {
    stop();
}

bool SocketServer::start(std::string& error) {
    if (started_) {
        error = "the socket server runs already";
        return false;
    }
    path_ = options_.path.empty() ? wire::default_socket_path() : options_.path;
    sockaddr_un address{};
    if (!wire::make_socket_address(path_, address, error) ||
        !wire::prepare_socket_directory(path_, error))
        return false;

    struct stat existing {};
    // lstat does not follow links, so a symbolic link at the path counts as not a socket and is
    // left alone.
    if (::lstat(path_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = path_ + " exists and is not a socket";
            return false;
        }
        if (someone_answers(address)) {
            error = "another simulated computer serves " + path_;
            return false;
        }
        ::unlink(path_.c_str());
    }

    listener_ = wire::OwnedFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!listener_.valid()) {
        error = system_error("socket");
        return false;
    }
    // bind fails if the path exists, which is why a leftover file was unlinked above. When bind
    // itself fails the path is not ours and stays; the later failures unlink it.
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = system_error("bind " + path_);
        listener_.reset();
        return false;
    }
    // Nobody can connect before listen(), so the mode is right before the first peer.
    if (::chmod(path_.c_str(), 0600) != 0 || ::listen(listener_.get(), kBacklog) != 0) {
        error = system_error("prepare " + path_);
        listener_.reset();
        ::unlink(path_.c_str());
        return false;
    }
    wake_ = wire::OwnedFd(::eventfd(0, EFD_CLOEXEC));
    if (!wake_.valid()) {
        error = system_error("eventfd");
        listener_.reset();
        ::unlink(path_.c_str());
        return false;
    }
    started_ = true;
    // Started last, because the thread reads listener_ and wake_ as soon as it runs.
    accept_thread_ = std::thread([this] { accept_main(); });
    return true;
}

void SocketServer::stop() {
    if (!started_)
        return;
    started_ = false;
    const uint64_t one = 1;
    // The accept thread never reads the counter, so the eventfd stays readable and the wake-up is
    // not lost if it comes between two polls.
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
    if (accept_thread_.joinable())
        accept_thread_.join();
    // Closed only after the join, since the accept thread polls this descriptor by number.
    listener_.reset();
    ::unlink(path_.c_str());
    std::list<std::unique_ptr<ClientSession>> sessions;
    {
        // The list is moved out so that mutex_ is free while sessions end, which can take as long
        // as their threads need.
        std::lock_guard lock(mutex_);
        sessions.swap(sessions_);
    }
    // All sessions are told to shut down before the first destructor waits for one.
    for (auto& session : sessions)
        session->shut_down();
    sessions.clear(); // each destructor joins its session's threads
    wake_.reset();
}

size_t SocketServer::active_clients() const {
    std::lock_guard lock(mutex_);
    size_t active = 0;
    for (const auto& session : sessions_)
        active += session->finished() ? 0 : 1;
    return active;
}

void SocketServer::accept_main() {
    pollfd waits[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
        // Finished sessions are reaped at least once a second.
        const int ready = ::poll(waits, 2, 1000);
        if (ready < 0 && errno != EINTR)
            break;
        if ((waits[1].revents & POLLIN) != 0)
            break;
        reap_finished();
        // A timeout (0) or an interrupted poll (-1) has served its purpose once finished sessions
        // are reaped; revents is read only for a positive result.
        if (ready <= 0 || (waits[0].revents & POLLIN) == 0)
            continue;
        wire::OwnedFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.valid())
            admit(std::move(client));
    }
}

void SocketServer::admit(wire::OwnedFd client) {
    // The kernel supplies the peer's identity, not the peer. A server running as user 1000 refuses
    // a peer of user 1001, and one of user 0 as well.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid()) {
        ++refused_;
        refuse(client.get(), kIOReturnNotPrivileged);
        return;
    }
    // Finished sessions awaiting removal do not count: with a limit of 8, seven live and two
    // finished ones still let a client in. active_clients() locks mutex_ itself, so it is called
    // before the lock below.
    if (active_clients() >= options_.max_clients) {
        ++refused_;
        refuse(client.get(), kIOReturnNoResources);
        return;
    }
    SessionContext context{machine_, options_.firewire, options_.control, firewire_opens_,
                           malformed_};
    std::lock_guard lock(mutex_);
    const uint64_t id = next_session_++;
    auto session = std::make_unique<ClientSession>(context, std::move(client), id, peer.pid);
    session->start();
    sessions_.push_back(std::move(session));
}

void SocketServer::reap_finished() {
    std::list<std::unique_ptr<ClientSession>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            // splice moves the node without copying the session. The iterator is advanced first,
            // because afterwards the node belongs to the other list.
            if ((*it)->finished())
                finished.splice(finished.end(), sessions_, it++);
            else
                ++it;
        }
    }
    // Destroyed outside the lock, as each destructor joins its session's threads and would hold up
    // active_clients() meanwhile.
    finished.clear();
}

} // namespace olbin::sim
