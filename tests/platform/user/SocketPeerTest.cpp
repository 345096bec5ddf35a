// What the server does with peers that break the protocol or are not its user.
#include "platform/user/wire/Messages.h"
#include "platform/user/wire/PacketSocket.h"
#include "platform/user/wire/SocketPath.h"
#include "tests/platform/user/ClientFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace olbin::sim::test {
namespace {

using SocketPeerTest = ClientTest;
namespace wire = olbin::wire;

// A raw connection that has read its greeting.
wire::OwnedFd raw_connect(const std::string& path) {
    sockaddr_un address{};
    std::string error;
    EXPECT_TRUE(wire::make_socket_address(path, address, error));
    wire::OwnedFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto greeting = wire::receive_packet(fd.get(), false);
    EXPECT_EQ(greeting.status, wire::ReceivedPacket::Status::Packet);
    return fd;
}

// True when the server closes `fd` within a few seconds (events and replies are skipped).
bool closed_by_server(int fd) {
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 5000) <= 0)
            return false;
        auto packet = wire::receive_packet(fd, true);
        if (packet.status == wire::ReceivedPacket::Status::Closed)
            return true;
        if (packet.status != wire::ReceivedPacket::Status::Packet)
            return false;
    }
}

std::vector<uint8_t> uptime_request(uint32_t id) {
    wire::MessageWriter writer(wire::MessageType::Uptime, id);
    return writer.packet();
}

TEST_F(SocketPeerTest, MalformedMessagesCloseOnlyThatClient) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> packet;
        bool with_fd = false;
    };
    const Case cases[] = {
        {"bad magic",
         [] {
             auto p = uptime_request(1);
             p[0] ^= 0xFF;
             return p;
         }},
        {"other version",
         [] {
             auto p = uptime_request(1);
             p[4] = 9;
             return p;
         }},
        {"length longer than the packet",
         [] {
             auto p = uptime_request(1);
             p[12] = 4;
             return p;
         }},
        {"request id 0", [] { return uptime_request(0); }},
        {"event type from a client",
         [] {
             wire::MessageWriter w(wire::MessageType::AsyncResult, 1);
             return w.packet();
         }},
        {"unknown type",
         [] {
             wire::MessageWriter w(static_cast<wire::MessageType>(999), 1);
             return w.packet();
         }},
        {"truncated record",
         [] {
             wire::MessageWriter w(wire::MessageType::ServiceOpen, 1);
             w.u64(1);
             return w.packet();
         }},
        {"bytes left over",
         [] {
             wire::MessageWriter w(wire::MessageType::Uptime, 1);
             w.u32(0);
             return w.packet();
         }},
        {"string over its bound",
         [] {
             wire::MessageWriter w(wire::MessageType::GetMatchingServices, 1);
             w.string(std::string(wire::kMaxStringBytes + 1, 'x')).string("").u32(0);
             return w.packet();
         }},
        {"oversized packet", [] { return std::vector<uint8_t>(wire::kMaxPacketBytes + 100, 0); }},
        {"descriptor attached", [] { return uptime_request(1); }, true},
        {"header cut short", [] { return std::vector<uint8_t>(7, 0); }},
    };
    io_connect_t survivor = open_connection();
    uint64_t expected_malformed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wire::OwnedFd peer = raw_connect(server_->path());
        const int sent = wire::send_packet(peer.get(), c.packet(), c.with_fd ? STDIN_FILENO : -1);
        ASSERT_EQ(sent, 0);
        EXPECT_TRUE(closed_by_server(peer.get()));
        ++expected_malformed;
        EXPECT_TRUE(eventually([&] { return server_->malformed_clients() == expected_malformed; }));
        uint64_t in[2] = {2, 5};
        uint64_t out[2];
        uint32_t count = 2;
        EXPECT_EQ(IOConnectCallScalarMethod(survivor, 0, in, 2, out, &count), kIOReturnSuccess)
            << "the other client keeps working";
    }
    IOServiceClose(survivor);
}

TEST_F(SocketPeerTest, SocketIsPrivateToItsUser) {
    struct stat info {};
    ASSERT_EQ(::stat(server_->path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Connects as `uid` in a child process. Exit status: 0 connect refused by the file system,
// 1 refused by the server with kIOReturnNotPrivileged, 2 admitted, 3 something else (a child
// that hangs is ended by its alarm and also reads as 3).
int connect_as(uid_t uid, const std::string& path) {
    sockaddr_un address{};
    std::memcpy(address.sun_path, path.c_str(), path.size());
    address.sun_family = AF_UNIX;
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        // The child of this many-threaded process has one thread: the raw calls change its ids
        // without the C library's signal round to every thread of the parent.
        if (::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(errno == EACCES ? 0 : 3);
        auto packet = wire::receive_packet(fd, false);
        if (packet.status != wire::ReceivedPacket::Status::Packet)
            ::_exit(3);
        wire::MessageReader reader(packet.bytes);
        wire::Refused refused;
        if (reader.valid() && reader.type() == wire::MessageType::Refused &&
            wire::read(reader, refused) && refused.status == kIOReturnNotPrivileged)
            ::_exit(closed_by_server(fd) ? 1 : 3);
        ::_exit(reader.type() == wire::MessageType::Welcome ? 2 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST_F(SocketPeerTest, PeerOfAnotherUidIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "connecting as another uid needs root; run the tests as root to check it";
    constexpr uid_t kNobody = 65534;
    // The directory and socket modes stop another user first...
    ::chmod(server_->directory().c_str(), 0755);
    EXPECT_EQ(connect_as(kNobody, server_->path()), 0);
    // ...and with the file system opened up, the server's own check still refuses.
    ::chmod(server_->path().c_str(), 0666);
    EXPECT_EQ(connect_as(kNobody, server_->path()), 1);
    EXPECT_EQ(server_->refused_peers(), 1u);
    EXPECT_EQ(server_->malformed_clients(), 0u);
    EXPECT_EQ(server_->active_clients(), 1u) << "only the test's own client is admitted";
}

} // namespace
} // namespace olbin::sim::test
