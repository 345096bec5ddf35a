// The kernel-socket stand-in: connects go to the machine's own name space, every attempt is
// recorded with the path and length byte given, and malformed addresses are refused.
#include "platform/kernel/KernelSocket.h"

#include "platform/kernel/Machine.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using olbin::kernel::Machine;

namespace {

const char* const kDaemonPath = "/var/run/qz.hollenwerk.daemon.OlbinFirewire";

// Builds an address whose length byte counts the path plus the two bytes before it, length and
// family. length_adjust falsifies that byte without touching the path: the 43 characters of
// kDaemonPath give 45, and an adjustment of -10 gives 35.
kern_sockaddr_un address(const char* path, int length_adjust = 0, uint8_t family = AF_LOCAL) {
    kern_sockaddr_un a{};
    a.sun_family = family;
    // Copies at most one byte less than the field holds; the structure starts zeroed, so the path
    // stays terminated.
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    a.sun_len = static_cast<uint8_t>(std::strlen(path) + 2 + length_adjust);
    return a;
}

// One row of the table. recorded_path is what the attempt's record must show, which differs from
// the path in the address when the length byte cuts it short or is refused.
struct ConnectCase {
    const char* what;
    bool listening;
    bool accepting;
    kern_sockaddr_un to;
    errno_t expected;
    const char* recorded_path;
};

class ConnectTable : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectTable, AnswersAndRecordsTheAttempt) {
    const ConnectCase& c = GetParam();
    Machine machine;
    if (c.listening)
        machine.sockets().listen(kDaemonPath, c.accepting);
    errno_t created = -1;
    errno_t connected = -1;
    // Moves the clock off zero, so that the time in the record proves it was read at the connect.
    machine.run_for(2ms);
    ASSERT_TRUE(machine.run_thread("poke", [&] {
        socket_t so = nullptr;
        created = sock_socket(PF_LOCAL, SOCK_STREAM, 0, nullptr, nullptr, &so);
        connected = sock_connect(so, reinterpret_cast<const kern_sockaddr*>(&c.to), 0);
        sock_close(so);
    }));
    EXPECT_EQ(created, 0);
    EXPECT_EQ(connected, c.expected) << c.what;
    auto records = machine.sockets().connects();
    // Failed attempts count too: each row must leave exactly one record, holding the length byte
    // and family as given and the same error the caller got.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, c.recorded_path) << c.what;
    EXPECT_EQ(records[0].length_byte, c.to.sun_len);
    EXPECT_EQ(records[0].family, c.to.sun_family);
    EXPECT_EQ(records[0].result, c.expected);
    EXPECT_EQ(records[0].at, 2ms);
    EXPECT_EQ(machine.sockets().open_sockets(), 0u);
}

// The length byte decides how much path is read. Shortened by 10 it is 35, leaving 33 characters
// that name no listener, hence ENOENT. For "/x" it is 2 + 2 + 110 = 114, beyond the address, and
// for an empty path it is 2, leaving no path; both are refused with an empty recorded path.
INSTANTIATE_TEST_SUITE_P(
    KernelSocket, ConnectTable,
    ::testing::Values(
        ConnectCase{"nothing listens", false, false, address(kDaemonPath), ENOENT, kDaemonPath},
        ConnectCase{"listener accepts", true, true, address(kDaemonPath), 0, kDaemonPath},
        ConnectCase{"listener refuses", true, false, address(kDaemonPath), ECONNREFUSED,
                    kDaemonPath},
        ConnectCase{"length byte shorter than the path", true, true, address(kDaemonPath, -10),
                    ENOENT, "/var/run/qz.hollenwerk.daemon.Olb"},
        ConnectCase{"length byte beyond the address", true, true, address("/x", 110), EINVAL, ""},
        ConnectCase{"length byte without a path", true, true, address("", 0), EINVAL, ""},
        ConnectCase{"another family", true, true, address(kDaemonPath, 0, AF_INET), EAFNOSUPPORT,
                    kDaemonPath}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(KernelSocket, OnlyLocalStreamSocketsExistAndUnknownSocketsAreRefused) {
    Machine machine;
    Machine::Scope scope(machine);
    socket_t so = nullptr;
    EXPECT_EQ(sock_socket(PF_INET, SOCK_STREAM, 0, nullptr, nullptr, &so), EAFNOSUPPORT);
    EXPECT_EQ(sock_socket(PF_LOCAL, SOCK_DGRAM, 0, nullptr, nullptr, &so), EPROTOTYPE);
    // Both refusals must leave the caller's handle untouched.
    EXPECT_EQ(so, nullptr);
    kern_sockaddr_un to = address(kDaemonPath);
    // Passes the address of something that is not a socket; it has to be recognised as unknown and
    // refused with EBADF.
    EXPECT_EQ(
        sock_connect(reinterpret_cast<socket_t>(&to), reinterpret_cast<kern_sockaddr*>(&to), 0),
        EBADF);
    machine.sockets().listen(kDaemonPath);
    ASSERT_EQ(sock_socket(PF_LOCAL, SOCK_STREAM, 0, nullptr, nullptr, &so), 0);
    EXPECT_EQ(sock_connect(so, reinterpret_cast<kern_sockaddr*>(&to), 0), 0);
    // A connected socket cannot connect again, even to the same path.
    EXPECT_EQ(sock_connect(so, reinterpret_cast<kern_sockaddr*>(&to), 0), EISCONN);
    sock_close(so);
    // The second close of the same handle must change nothing, and the count of open sockets stays
    // at 0.
    sock_close(so);
    EXPECT_EQ(machine.sockets().open_sockets(), 0u);
}

} // namespace
