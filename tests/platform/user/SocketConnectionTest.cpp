// Service lookup, connections and method calls over the socket.
#include "tests/platform/user/ClientFixture.h"

#include <array>
#include <gtest/gtest.h>
#include <numeric>

namespace olbin::sim::test {
namespace {

using SocketConnectionTest = ClientTest;

// Follows a client from finding a service, through opening a connection, to calling methods on it,
// and then through the ways a connection can end. The fixture supplies the server and a link to it
// in master_; a test that needs a second client opens another link to the same path. The expected
// codes tell the endings apart: a closed connection or a terminated service gives
// kIOReturnNotOpen, a closed link kIOReturnNotResponding.
TEST_F(SocketConnectionTest, LookupByClassAndByNameNamesTheSameService) {
    io_service_t by_class = test_service();
    ASSERT_NE(by_class, IO_OBJECT_NULL);
    io_service_t by_name =
        IOServiceGetMatchingService(master_, IOServiceNameMatching("socket-test"));
    EXPECT_EQ(by_class, by_name);
    uint64_t id = 0;
    EXPECT_EQ(IORegistryEntryGetRegistryEntryID(by_class, &id), kIOReturnSuccess);
    EXPECT_NE(id, 0u);
    // Both lookups gave the same handle value, but each added a reference, so it is released
    // twice.
    IOObjectRelease(by_name);
    IOObjectRelease(by_class);

    io_iterator_t none = IO_OBJECT_NULL;
    // Finding nothing is not an error: the call succeeds and hands back an iterator that is empty
    // from the start.
    ASSERT_EQ(IOServiceGetMatchingServices(master_, IOServiceMatching("NoSuchClass"), &none),
              kIOReturnSuccess);
    EXPECT_EQ(IOIteratorNext(none), IO_OBJECT_NULL);
    IOObjectRelease(none);
}

TEST_F(SocketConnectionTest, ScalarCallsAreCheckedAndAnswered) {
    io_connect_t connect = open_connection();
    struct Case {
        const char* name;
        uint32_t selector;
        std::vector<uint64_t> input;
        // The count passed to the call, not the real size of the buffer, which has 16 places in
        // each case. A short count can thus be tried without risk of an overrun.
        uint32_t output_capacity;
        IOReturn expected;
        std::vector<uint64_t> output;
    };
    // Selector 0 answers with the sum and the product: 6 and 7 give 6 + 7 = 13 and 6 * 7 = 42.
    // Room for only one of the two results is an error, not a shortened answer.
    const Case cases[] = {
        {"add and multiply", 0, {6, 7}, 2, kIOReturnSuccess, {13, 42}},
        {"one scalar too few", 0, {6}, 2, kIOReturnBadArgument, {}},
        {"output count short", 0, {6, 7}, 1, kIOReturnBadArgument, {}},
        {"unknown selector", 9, {}, 0, kIOReturnBadArgument, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint64_t, 16> output{};
        // Goes in as the room available and comes back as the number of results written.
        uint32_t count = c.output_capacity;
        EXPECT_EQ(IOConnectCallScalarMethod(connect, c.selector, c.input.data(),
                                            static_cast<uint32_t>(c.input.size()), output.data(),
                                            &count),
                  c.expected);
        if (c.expected == kIOReturnSuccess) {
            ASSERT_EQ(count, c.output.size());
            EXPECT_TRUE(std::equal(c.output.begin(), c.output.end(), output.begin()));
        }
    }
    EXPECT_EQ(IOServiceClose(connect), kIOReturnSuccess);
}

TEST_F(SocketConnectionTest, StructureCallsMoveBytesBothWays) {
    io_connect_t connect = open_connection();
    for (size_t size : {size_t{1}, size_t{20}, size_t{256}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> input(size);
        // Counts up from 1 and wraps as a byte, so at size 256 the last value is 0. Selector 1
        // returns the bytes reversed: for size 20 the answer starts with 20 and ends with 1.
        std::iota(input.begin(), input.end(), uint8_t{1});
        // Eight spare bytes with a known fill show whether the answer runs past its end.
        // output_size goes in as 28 for size 20 and must come back as 20.
        std::vector<uint8_t> output(size + 8, 0xEE);
        size_t output_size = output.size();
        ASSERT_EQ(IOConnectCallStructMethod(connect, 1, input.data(), input.size(), output.data(),
                                            &output_size),
                  kIOReturnSuccess);
        ASSERT_EQ(output_size, size);
        EXPECT_TRUE(std::equal(input.rbegin(), input.rend(), output.begin()));
        EXPECT_EQ(output[size], 0xEE) << "bytes past the answer are untouched";
    }
    // One byte more than the largest size accepted above. The output buffer has room enough, so
    // the input size is what gets refused.
    std::vector<uint8_t> too_big(257);
    std::vector<uint8_t> output(300);
    size_t output_size = output.size();
    EXPECT_EQ(IOConnectCallStructMethod(connect, 1, too_big.data(), too_big.size(), output.data(),
                                        &output_size),
              kIOReturnBadArgument);
    IOServiceClose(connect);
}

TEST_F(SocketConnectionTest, EachConnectionCallsOnItsOwnSimulatedThread) {
    io_connect_t first = open_connection();
    io_connect_t second = open_connection();
    // Selector 5 reports the id of the simulated thread that the call runs on. The id starts at 0,
    // so a call that wrote nothing fails the checks below.
    auto thread_of = [](io_connect_t connect) {
        uint64_t id = 0;
        uint32_t count = 1;
        EXPECT_EQ(IOConnectCallScalarMethod(connect, 5, nullptr, 0, &id, &count), kIOReturnSuccess);
        return id;
    };
    const uint64_t a = thread_of(first);
    const uint64_t b = thread_of(second);
    EXPECT_NE(a, 0u) << "calls run on a simulated thread";
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(thread_of(first), a) << "a connection keeps its thread";
    IOServiceClose(first);
    IOServiceClose(second);
}

TEST_F(SocketConnectionTest, ClosedConnectionAndUnknownNamesAreRefused) {
    io_connect_t connect = open_connection();
    ASSERT_EQ(IOServiceClose(connect), kIOReturnSuccess);
    uint64_t in[2] = {1, 2};
    uint64_t out[2];
    uint32_t count = 2;
    EXPECT_EQ(IOConnectCallScalarMethod(connect, 0, in, 2, out, &count), kIOReturnNotOpen);
    EXPECT_EQ(IOConnectSetNotificationPort(connect, 0, MACH_PORT_NULL, 0), kIOReturnNotOpen);
    // A closed handle is still recognised by calls, which say it is not open, while closing it
    // again is a bad argument.
    EXPECT_EQ(IOServiceClose(connect), kIOReturnBadArgument);
    io_connect_t none = IO_OBJECT_NULL;
    EXPECT_EQ(IOServiceOpen(12345, mach_task_self(), 0, &none), kIOReturnBadArgument);
    // Waits for the server's own count, as the server may handle the close on another thread.
    EXPECT_TRUE(eventually([&] { return server_->client_closes() == 1; }));
}

TEST_F(SocketConnectionTest, ConnectionsOfATerminatedServiceFailAtOnce) {
    server_->publish_service("going");
    io_service_t service = IOServiceGetMatchingService(master_, IOServiceNameMatching("going"));
    io_connect_t connect = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connect), kIOReturnSuccess);
    IOObjectRelease(service);
    server_->terminate_service("going");
    uint64_t in[2] = {1, 2};
    uint64_t out[2];
    uint32_t count = 2;
    // No wait stands between the termination and this call, so the client must refuse the very
    // next call. The connection itself has not been closed yet.
    EXPECT_EQ(IOConnectCallScalarMethod(connect, 0, in, 2, out, &count), kIOReturnNotOpen);
    EXPECT_EQ(IOConnectSetNotificationPort(connect, 0, MACH_PORT_NULL, 0), kIOReturnNotOpen);
    IOServiceClose(connect);
}

TEST_F(SocketConnectionTest, DisconnectClosesEveryConnectionOfThatClientOnly) {
    mach_port_t other = MACH_PORT_NULL;
    ASSERT_EQ(olbin::user::open_master_port(server_->path(), &other), kIOReturnSuccess);
    io_service_t service =
        IOServiceGetMatchingService(other, IOServiceMatching("SocketTestService"));
    io_connect_t a = IO_OBJECT_NULL;
    io_connect_t b = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &a), kIOReturnSuccess);
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &b), kIOReturnSuccess);
    io_connect_t mine = open_connection();
    // Three connections are open but the count is two, because it counts links: `a` and `b` share
    // one, `mine` uses the fixture's.
    ASSERT_EQ(server_->active_clients(), 2u);

    ASSERT_EQ(olbin::user::close_master_port(other), kIOReturnSuccess);
    // Closing the link closes both of its connections at the server without an IOServiceClose for
    // either.
    EXPECT_TRUE(eventually([&] { return server_->client_closes() == 2; }));
    EXPECT_TRUE(eventually([&] { return server_->active_clients() == 1; }));
    uint64_t in[2] = {2, 3};
    uint64_t out[2];
    uint32_t count = 2;
    EXPECT_EQ(IOConnectCallScalarMethod(mine, 0, in, 2, out, &count), kIOReturnSuccess);
    // The handle outlives its link. The call has to fail in the client and must not reach the
    // connection that is still open.
    EXPECT_EQ(IOConnectCallScalarMethod(a, 0, in, 2, out, &count), kIOReturnNotResponding);
    EXPECT_EQ(server_->client_closes(), 2);
    IOServiceClose(mine);
    IOObjectRelease(service);
}

} // namespace
} // namespace olbin::sim::test
