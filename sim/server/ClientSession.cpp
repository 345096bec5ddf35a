/*
 * Carries one client's session from greeting to teardown. The reader thread receives a packet,
 * checks it, lets dispatch route it by type to a handler group and sends the reply, while the
 * writer thread waits on the outbox and forwards events. Once both run, they share the socket for
 * sending under send_mutex_. A failed send or shut_down only shuts the socket; the reader then
 * sees the end and runs teardown itself, so connections are not torn down under a request in
 * progress.
 */
#include "sim/server/ClientSession.h"

#include "platform/user/wire/Messages.h"
#include "platform/user/wire/PacketSocket.h"
#include "sim/server/FireWireOpenTable.h"
#include "sim/server/SessionConnection.h"
#include "sim/server/SessionOutbox.h"
#include "sim/server/SessionPorts.h"
#include "sim/server/SessionServices.h"

#include <sys/socket.h>
#include <unistd.h>

namespace olbin::sim {

// Nothing runs until start. The ports and services get the same outbox, which is how their events
// reach the writer thread, and the services are built on the worker, so the worker has to exist
// first. Session 7 names its task "socket-client-7".
ClientSession::ClientSession(SessionContext context, wire::OwnedFd socket, uint64_t id,
                             pid_t peer_pid)
    : context_(context), socket_(std::move(socket)), id_(id),
      outbox_(std::make_shared<SessionOutbox>()) {
    task_.name = "socket-client-" + std::to_string(id);
    task_.pid = static_cast<int>(peer_pid);
    onlooker_ = std::make_unique<kernel::Scheduler::Onlooker>(context_.machine.scheduler());
    worker_ = std::make_unique<kernel::Worker>(context_.machine, task_.name);
    ports_ = std::make_unique<SessionPorts>(context_.machine, outbox_);
    services_ = std::make_unique<SessionServices>(*worker_, outbox_);
}

ClientSession::~ClientSession() {
    // The socket stays open until here, so shut_down from another thread never meets a
    // descriptor closed (or reused) under it.
    shut_down();
    if (reader_.joinable())
        reader_.join();
    // Still false here only when start never ran, since the reader joined above sets it at the end
    // of its teardown.
    if (!finished_)
        teardown();
}

void ClientSession::start() {
    wire::MessageWriter welcome(wire::MessageType::Welcome, 0);
    wire::write(welcome, wire::Welcome{static_cast<uint32_t>(::geteuid()),
                                       static_cast<uint32_t>(::getpid())});
    {
        // The greeting goes out before either thread exists, so it is the client's first packet. A
        // failure needs no handling here: send_locked shuts the socket and the reader stops at its
        // first receive.
        std::lock_guard lock(send_mutex_);
        send_locked(welcome.packet());
    }
    // The writer comes first because the reader may tear down at once, and teardown must find
    // writer_ already assigned to join it.
    writer_ = std::thread([this] { writer_main(); });
    reader_ = std::thread([this] { reader_main(); });
}

void ClientSession::shut_down() {
    if (socket_.valid())
        ::shutdown(socket_.get(), SHUT_RDWR);
}

bool ClientSession::send_locked(const std::vector<uint8_t>& packet, int fd) {
    if (wire::send_packet(socket_.get(), packet, fd) == 0)
        return true;
    ::shutdown(socket_.get(), SHUT_RDWR); // the reader sees the end and tears down
    return false;
}

// Events carry request id 0, as they answer no request. False means a send failed; events already
// taken but not sent are then dropped, as the session is ending.
bool ClientSession::flush_events_locked() {
    for (const auto& event : ports_->drain()) {
        wire::MessageWriter writer(wire::MessageType::AsyncResult, 0);
        wire::write(writer, event);
        if (!send_locked(writer.packet()))
            return false;
    }
    for (const auto& event : outbox_->take_service_events()) {
        wire::MessageWriter writer(wire::MessageType::ServiceEvent, 0);
        wire::write(writer, event);
        if (!send_locked(writer.packet()))
            return false;
    }
    return true;
}

void ClientSession::send_reply(Outgoing& reply) {
    // One lock covers both the flush and the reply, so the writer thread cannot get between them.
    // The reply is skipped when the flush has already failed.
    std::lock_guard lock(send_mutex_);
    if (flush_events_locked())
        send_locked(reply.writer.packet(), reply.fd.get());
}

void ClientSession::writer_main() {
    // A wake-up may find nothing left because send_reply has flushed meanwhile; the flush then
    // sends nothing.
    while (outbox_->wait()) {
        std::lock_guard lock(send_mutex_);
        flush_events_locked();
    }
}

void ClientSession::reader_main() {
    for (;;) {
        wire::ReceivedPacket packet = wire::receive_packet(socket_.get(), false);
        if (packet.status == wire::ReceivedPacket::Status::Closed ||
            packet.status == wire::ReceivedPacket::Status::Error)
            break;
        wire::MessageReader reader(packet.bytes);
        // Id 0 is refused because it marks packets that are not replies.
        if (packet.status != wire::ReceivedPacket::Status::Packet || !reader.valid() ||
            !wire::is_request(reader.type()) || reader.request_id() == 0) {
            ++context_.malformed_clients;
            break;
        }
        Outgoing reply(reader.request_id());
        if (!dispatch(reader, reply)) {
            ++context_.malformed_clients;
            break;
        }
        send_reply(reply);
    }
    teardown();
}

// Runs on the reader thread, or in the destructor if there never was one. Closing the outbox comes
// before the join, since the writer may be blocked waiting on it.
void ClientSession::teardown() {
    outbox_->close();
    if (writer_.joinable())
        writer_.join();
    // Connections first: clientClose may still send results to the ports, which are
    // destroyed last; nobody is left to read them.
    for (auto& [id, connection] : connections_)
        connection->close();
    connections_.clear();
    services_->remove_all();
    context_.firewire_opens.close_all(id_);
    ports_->destroy_all();
    // The worker goes only after the connections, services and FireWire opens have been cleared.
    worker_.reset();
    shut_down(); // the client sees the end now; the descriptor closes with the session
    onlooker_.reset();
    // Set last, so whoever polls finished() sees true only once the cleanup is done.
    finished_ = true;
}

SessionConnection* ClientSession::connection(uint32_t id) {
    auto found = connections_.find(id);
    return found == connections_.end() ? nullptr : found->second.get();
}

bool ClientSession::dispatch(wire::MessageReader& in, Outgoing& reply) {
    switch (in.type()) {
    case wire::MessageType::GetMatchingServices:
    case wire::MessageType::AddMatchingNotification:
    case wire::MessageType::RemoveNotification:
    case wire::MessageType::CreatePort:
    case wire::MessageType::DestroyPort:
        return dispatch_registry(in, reply);
    case wire::MessageType::ServiceOpen:
    case wire::MessageType::ServiceClose:
    case wire::MessageType::SetNotificationPort:
    case wire::MessageType::CallMethod:
    case wire::MessageType::MapMemory:
        return dispatch_connection(in, reply);
    case wire::MessageType::FireWireFind:
    case wire::MessageType::FireWireOpen:
    case wire::MessageType::FireWireClose:
    case wire::MessageType::FireWireRead:
    case wire::MessageType::FireWireWrite:
        return dispatch_firewire(in, reply);
    case wire::MessageType::SimControl:
    case wire::MessageType::Uptime:
        return dispatch_control(in, reply);
    default:
        return false;
    }
}

} // namespace olbin::sim
