// What a client's link makes of the first packet a server sends: a greeting it can use, a
// refusal with its reason, or anything else as a broken server. The server here is a bare
// socket that sends one packet and waits for the client to go.
#include "platform/user/SimHost.h"
#include "platform/user/wire/Messages.h"
#include "platform/user/wire/OwnedFd.h"
#include "platform/user/wire/PacketSocket.h"
#include "platform/user/wire/SocketPath.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace olbin::wire {
namespace {

// Gives a client link one hand-made first packet per case and checks the status that opening the
// master port returns. Each case gets its own server on its own socket path, which sends the
// packet from a thread and stays connected until the client goes. The server's destructor waits
// for that thread, so the test closes any port it obtained before the server leaves scope.
template <class Record> std::vector<uint8_t> Packet(MessageType type, const Record& record) {
    MessageWriter writer(type, 0);
    write(writer, record);
    return writer.packet();
}

std::vector<uint8_t> WithExtraByte(std::vector<uint8_t> packet) {
    packet.push_back(0);
    // The extra byte goes in first so that the length counts it: a payload of 4 bytes is announced
    // as 5. The packet then agrees with its own header, and only decoding the record can reveal
    // the byte left over.
    const uint32_t length = static_cast<uint32_t>(packet.size() - kHeaderBytes);
    std::memcpy(packet.data() + offsetof(Header, length), &length, sizeof length);
    return packet;
}

// Listens at a fresh path; `serve` sends `greeting` (nothing when empty, closing at once) to
// one client, then waits for it to leave.
class OneGreetingServer {
public:
    // The socket is already listening when the constructor returns, so a client may connect before
    // the serving thread reaches accept4; the backlog holds it.
    OneGreetingServer() {
        char pattern[] = "/tmp/olbin-greeting-test-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        directory_ = pattern;
        path_ = directory_ + "/simhost.sock";
        sockaddr_un address{};
        std::string error;
        EXPECT_TRUE(make_socket_address(path_, address, error)) << error;
        listener_ = OwnedFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                  0);
        EXPECT_EQ(::listen(listener_.get(), 1), 0);
    }
    ~OneGreetingServer() {
        // The thread uses listener_, and destroying a thread that is still joinable ends the
        // program, so the join comes before any cleanup.
        if (thread_.joinable()) {
            thread_.join();
        }
        ::unlink(path_.c_str());
        ::rmdir(directory_.c_str());
    }

    void serve(std::vector<uint8_t> greeting) {
        thread_ = std::thread([this, greeting = std::move(greeting)] {
            OwnedFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.valid() || greeting.empty()) {
                return;
            }
            send_packet(client.get(), greeting);
            pollfd gone{client.get(), POLLIN, 0};
            // Packets from the client are read and dropped. The wait ends when the client closes,
            // or after five seconds without a packet.
            while (::poll(&gone, 1, 5000) > 0 &&
                   receive_packet(client.get(), false).status == ReceivedPacket::Status::Packet) {
            }
        });
    }
    const std::string& path() const { return path_; }

private:
    std::string directory_;
    std::string path_;
    OwnedFd listener_;
    std::thread thread_;
};

struct GreetingCase {
    const char* what;
    std::vector<uint8_t> greeting;
    IOReturn status;
};

// GoogleTest finds this through argument-dependent lookup and names the case by it instead of
// dumping its bytes.
void PrintTo(const GreetingCase& c, std::ostream* out) {
    *out << c.what;
}

class LinkGreeting : public testing::TestWithParam<GreetingCase> {};

TEST_P(LinkGreeting, DecidesTheConnection) {
    OneGreetingServer server;
    server.serve(GetParam().greeting);
    mach_port_t master = 0;
    EXPECT_EQ(user::open_master_port(server.path(), &master), GetParam().status);
    if (master != 0) {
        EXPECT_EQ(user::close_master_port(master), kIOReturnSuccess);
    }
}

// A refusal that carries kIOReturnSuccess must not hand its code on, or the caller would take a
// failed open for a good one; it counts as a broken server. A close without any packet is expected
// to read as kIOReturnNotPrivileged instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkGreeting,
    testing::Values(
        GreetingCase{"welcome", Packet(MessageType::Welcome, Welcome{0, 1}), kIOReturnSuccess},
        GreetingCase{"refused: another user",
                     Packet(MessageType::Refused, Refused{kIOReturnNotPrivileged}),
                     kIOReturnNotPrivileged},
        GreetingCase{"refused: full", Packet(MessageType::Refused, Refused{kIOReturnNoResources}),
                     kIOReturnNoResources},
        GreetingCase{"refused claiming success",
                     Packet(MessageType::Refused, Refused{kIOReturnSuccess}), kIOReturnIPCError},
        GreetingCase{"refusal with a byte left over",
                     WithExtraByte(Packet(MessageType::Refused, Refused{kIOReturnNotPrivileged})),
                     kIOReturnIPCError},
        GreetingCase{"welcome with a byte left over",
                     WithExtraByte(Packet(MessageType::Welcome, Welcome{0, 1})), kIOReturnIPCError},
        GreetingCase{"an event instead", Packet(MessageType::ServiceEvent, ServiceEvent{1, {2}}),
                     kIOReturnIPCError},
        GreetingCase{"closed without a word", {}, kIOReturnNotPrivileged}));

} // namespace
} // namespace olbin::wire
