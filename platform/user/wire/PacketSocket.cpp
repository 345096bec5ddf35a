/*
 * Moves one packet per recvmsg or sendmsg call, retrying when a signal interrupts it. Receiving
 * offers a buffer of the largest allowed packet, takes ownership of whatever descriptors arrived
 * and only then decides the status, so refusing a packet also releases them. Sending adds a
 * control message only when a descriptor is given. No state is kept between calls, and the
 * packet's header is not interpreted here.
 */
#include "platform/user/wire/PacketSocket.h"

#include "platform/user/wire/WireFormat.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace olbin::wire {

namespace {

// Room for more than one descriptor, so that a peer sending two is seen (and refused) rather
// than silently cut to one.
constexpr size_t kControlBytes = CMSG_SPACE(sizeof(int) * 4);

} // namespace

ReceivedPacket receive_packet(int socket_fd, bool accept_fd) {
    ReceivedPacket packet;
    packet.bytes.resize(kMaxPacketBytes);
    alignas(cmsghdr) unsigned char control[kControlBytes];
    iovec iov{packet.bytes.data(), packet.bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;

    ssize_t received;
    do {
        // Close-on-exec is set as the descriptors arrive, leaving no gap in which another thread's
        // fork and exec could inherit them.
        received = ::recvmsg(socket_fd, &msg, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        packet.error = errno;
        packet.status = (errno == ECONNRESET || errno == ENOTCONN) ? ReceivedPacket::Status::Closed
                                                                   : ReceivedPacket::Status::Error;
        packet.bytes.clear();
        return packet;
    }

    // Take every descriptor first, so that none leaks whatever the verdict.
    std::vector<OwnedFd> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len includes the control header, so that part is subtracted before dividing: with
        // 4-byte ints, 8 bytes of data give 2 descriptors, which the check below refuses.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds.emplace_back(fd);
        }
    }

    // 0 bytes without a descriptor is taken as end of stream; with one attached it was a real,
    // empty packet and goes on to the checks below.
    if (received == 0 && fds.empty()) {
        packet.status = ReceivedPacket::Status::Closed;
        packet.bytes.clear();
        return packet;
    }
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || fds.size() > 1 ||
        (!accept_fd && !fds.empty())) {
        packet.status = ReceivedPacket::Status::Malformed;
        packet.bytes.clear();
        return packet;
    }
    packet.bytes.resize(static_cast<size_t>(received));
    if (!fds.empty())
        packet.fd = std::move(fds.front());
    packet.status = ReceivedPacket::Status::Packet;
    return packet;
}

int send_packet(int socket_fd, std::span<const uint8_t> packet, int fd) {
    iovec iov{const_cast<uint8_t*>(packet.data()), packet.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
    // A negative fd leaves msg_control null, so the packet goes out without a control part.
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(socket_fd, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return errno;
    return static_cast<size_t>(sent) == packet.size() ? 0 : EMSGSIZE;
}

} // namespace olbin::wire
