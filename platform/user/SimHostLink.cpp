/*
 * Multiplexes requests and events over one local SEQPACKET socket. The static connect verifies the
 * peer, consumes the greeting itself and only then starts the reader thread, so the reader never
 * sees a Welcome. From then on a caller registers a Pending under its request id, sends, and
 * sleeps until the reader files the matching reply and wakes it, while events go straight to the
 * sink. Any malformed or unexpected packet ends the reader, and fail_all then releases everyone
 * still waiting.
 */
#include "platform/user/SimHostLink.h"

#include "platform/user/wire/PacketSocket.h"
#include "platform/user/wire/SocketPath.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace olbin::user {

namespace {

// How long a connecting client waits for the server's greeting.
constexpr int kGreetingTimeoutMs = 5000;

} // namespace

IOReturn SimHostLink::connect(const std::string& path, LinkEventSink* sink,
                              std::shared_ptr<SimHostLink>& link) {
    sockaddr_un address{};
    std::string error;
    if (!wire::make_socket_address(path, address, error))
        return kIOReturnBadArgument;
    wire::OwnedFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return kIOReturnNoResources;
    int rc;
    do {
        rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return (errno == EACCES || errno == EPERM) ? kIOReturnNotPrivileged : kIOReturnNotFound;

    ucred peer{};
    socklen_t peer_size = sizeof peer;
    // Checked before any byte of the greeting is read, so nothing from another user's process gets
    // as far as the decoder.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
        peer.uid != ::getuid())
        return kIOReturnNotPrivileged;

    pollfd waiting{socket.get(), POLLIN, 0};
    do {
        rc = ::poll(&waiting, 1, kGreetingTimeoutMs);
    } while (rc < 0 && errno == EINTR);
    // 0 means the timeout ran out and a negative value means poll itself failed; both are reported
    // as no response.
    if (rc <= 0)
        return kIOReturnNotResponding;
    wire::ReceivedPacket greeting = wire::receive_packet(socket.get(), false);
    // A server that hangs up without a greeting is treated like one that refused this client.
    if (greeting.status != wire::ReceivedPacket::Status::Packet)
        return greeting.status == wire::ReceivedPacket::Status::Closed ? kIOReturnNotPrivileged
                                                                       : kIOReturnIPCError;
    wire::MessageReader reader(greeting.bytes);
    if (reader.valid() && reader.type() == wire::MessageType::Refused) {
        wire::Refused refused;
        // A refusal that claims success would leave the caller with a link that is none.
        return wire::read(reader, refused) && refused.status != kIOReturnSuccess
                   ? refused.status
                   : kIOReturnIPCError;
    }
    wire::Welcome welcome;
    if (!reader.valid() || reader.type() != wire::MessageType::Welcome ||
        !wire::read(reader, welcome))
        return kIOReturnIPCError;

    link.reset(new SimHostLink(std::move(socket), sink));
    // Capturing the shared_ptr instead would keep the link alive for as long as the reader runs,
    // and the destructor that stops the reader would never start.
    link->reader_ = std::thread([raw = link.get()] { raw->reader_main(); });
    return kIOReturnSuccess;
}

SimHostLink::SimHostLink(wire::OwnedFd socket, LinkEventSink* sink)
    : socket_(std::move(socket)), sink_(sink) {}

SimHostLink::~SimHostLink() {
    close();
}

void SimHostLink::close() {
    // Shutting down wakes a reader blocked in receive, yet keeps the descriptor open, so its
    // number cannot be reused while the reader still holds it.
    if (socket_.valid())
        ::shutdown(socket_.get(), SHUT_RDWR);
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id())
        reader_.join();
    fail_all();
}

// Atomic, so concurrent callers get different ids. After 0xFFFFFFFF the counter yields 0, which is
// dropped, and the caller gets 1.
uint32_t SimHostLink::next_request_id() {
    uint32_t id = next_id_.fetch_add(1);
    if (id == 0) // 0 marks events; skip it when the counter wraps
        id = next_id_.fetch_add(1);
    return id;
}

LinkReply SimHostLink::call(wire::MessageType type) {
    wire::MessageWriter writer(type, next_request_id());
    return exchange(writer);
}

LinkReply SimHostLink::exchange(wire::MessageWriter& writer) {
    const auto& packet = writer.packet();
    uint32_t id;
    std::memcpy(&id, packet.data() + offsetof(wire::Header, request_id), sizeof id);
    // Shared between the map and this caller, because the reader erases the map entry before the
    // caller has woken to read the reply.
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(mutex_);
        if (!alive_)
            return LinkReply{};
        // Registered before sending: the reply may arrive before send_packet returns, and the
        // reader ends the link on a reply whose id it cannot find.
        pending_[id] = pending;
    }
    int sent;
    {
        std::lock_guard lock(send_mutex_);
        sent = wire::send_packet(socket_.get(), packet);
    }
    std::unique_lock lock(mutex_);
    if (sent != 0) {
        // fail_all may have emptied the map already; erasing an absent id does nothing.
        pending_.erase(id);
        return LinkReply{};
    }
    answered_.wait(lock, [&] { return pending->done; });
    return std::move(pending->reply);
}

void SimHostLink::reader_main() {
    for (;;) {
        wire::ReceivedPacket packet = wire::receive_packet(socket_.get(), true);
        if (packet.status != wire::ReceivedPacket::Status::Packet)
            break;
        wire::MessageReader reader(packet.bytes);
        if (!reader.valid())
            break;
        if (reader.type() == wire::MessageType::Reply) {
            LinkReply reply;
            reply.status = reader.i32();
            if (reader.failed())
                break;
            reply.packet = std::move(packet.bytes);
            reply.fd = std::move(packet.fd);
            std::lock_guard lock(mutex_);
            // The id comes from the reader's own copy of the header, so it is still good after the
            // packet's bytes were moved away. Breaking out below also releases the lock, which
            // fail_all needs to take again.
            auto found = pending_.find(reader.request_id());
            if (found == pending_.end())
                break; // a reply to nothing: the server is not speaking this protocol
            found->second->reply = std::move(reply);
            found->second->done = true;
            pending_.erase(found);
            answered_.notify_all();
            continue;
        }
        if (packet.fd.valid())
            break; // only replies carry descriptors
        if (reader.type() == wire::MessageType::AsyncResult) {
            wire::AsyncResult event;
            if (!wire::read(reader, event))
                break;
            if (sink_ != nullptr)
                sink_->async_result(event);
        } else if (reader.type() == wire::MessageType::ServiceEvent) {
            wire::ServiceEvent event;
            if (!wire::read(reader, event))
                break;
            if (sink_ != nullptr)
                sink_->service_event(event);
        } else {
            break;
        }
    }
    ::shutdown(socket_.get(), SHUT_RDWR);
    fail_all();
}

// Setting alive_ under the same mutex that exchange holds to test it and insert leaves no gap: a
// request is either in the map and failed here, or sees false and is never sent. Running it twice,
// from the reader and from close, is harmless.
void SimHostLink::fail_all() {
    std::lock_guard lock(mutex_);
    alive_ = false;
    for (auto& [id, pending] : pending_) {
        pending->reply = LinkReply{};
        pending->done = true;
    }
    pending_.clear();
    answered_.notify_all();
}

} // namespace olbin::user
