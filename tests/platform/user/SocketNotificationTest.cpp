// Asynchronous results on notification ports, and matching notifications, over the socket.
#include "tests/platform/user/ClientFixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace olbin::sim::test {
namespace {

using SocketNotificationTest = ClientTest;

// Checks that results sent by the driver, and news of services, reach the right callback on the
// right thread. A connection is given a notification port, then a callback is registered, and the
// driver answers the registration itself with a first result. Results wait on the port until a run
// loop runs its source, either on the test's thread or on a RunLoopThread. The callback and its
// refcon cross the socket as plain 64-bit numbers, so the refcon must live until the last
// delivery.
IOReturn register_callback(io_connect_t connect, RefconOf* refcon) {
    uint64_t words[2] = {reinterpret_cast<uintptr_t>(&async_callback),
                         reinterpret_cast<uintptr_t>(refcon)};
    return IOConnectCallStructMethod(connect, 2, words, sizeof words, nullptr, nullptr);
}

// Selector 3 asks the driver for a result after the given delay. The call itself returns without
// waiting for it.
IOReturn fire_later(io_connect_t connect, uint64_t delay_ms) {
    return IOConnectCallScalarMethod(connect, 3, &delay_ms, 1, nullptr, nullptr);
}

TEST_F(SocketNotificationTest, ResultSentDuringACallIsQueuedBeforeTheReply) {
    IONotificationPortRef port = IONotificationPortCreate(master_);
    ASSERT_NE(port, nullptr);
    io_connect_t connect = open_connection();
    // The port has to be set before the callback is registered, because the registration already
    // sends a result to it.
    ASSERT_EQ(IOConnectSetNotificationPort(connect, 0, IONotificationPortGetMachPort(port), 0),
              kIOReturnSuccess);
    Deliveries deliveries;
    RefconOf refcon{&deliveries, 1};
    ASSERT_EQ(register_callback(connect, &refcon), kIOReturnSuccess);

    // The result is on the port when the call returns: one pass of the loop, without
    // waiting, delivers it on this thread.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    // With a time limit of 0 the loop cannot wait, so a result that was still on its way would be
    // missed and the run would not report a handled source.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunHandledSource);
    auto all = deliveries.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].result, kIOReturnSuccess);
    // The second value is the refcon's own address, which shows that all 64 bits survived the trip
    // to the driver and back.
    EXPECT_EQ(all[0].args, (std::vector<uint64_t>{42, reinterpret_cast<uintptr_t>(&refcon)}));
    EXPECT_EQ(all[0].thread, std::this_thread::get_id());
    // The source belongs to the port, so it leaves this thread's loop before the port is
    // destroyed.
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                          kCFRunLoopDefaultMode);
    IOServiceClose(connect);
    IONotificationPortDestroy(port);
}

TEST_F(SocketNotificationTest, LaterResultsArriveOnTheRunLoopThread) {
    IONotificationPortRef port = IONotificationPortCreate(master_);
    RunLoopThread loop(IONotificationPortGetRunLoopSource(port));
    io_connect_t connect = open_connection();
    IOConnectSetNotificationPort(connect, 0, IONotificationPortGetMachPort(port), 0);
    Deliveries deliveries;
    RefconOf refcon{&deliveries, 1};
    ASSERT_EQ(register_callback(connect, &refcon), kIOReturnSuccess);
    ASSERT_EQ(fire_later(connect, 30), kIOReturnSuccess);
    // Two results are due: the one sent by the registration, and the one fired 30 ms later. The
    // later one is therefore at index 1 below.
    ASSERT_TRUE(deliveries.wait_for(2));
    auto all = deliveries.all();
    EXPECT_EQ(all[1].args, std::vector<uint64_t>{7});
    EXPECT_EQ(all[1].thread, loop.id());
    IOServiceClose(connect);
    IONotificationPortDestroy(port);
}

TEST_F(SocketNotificationTest, AsyncMethodAnswersThroughItsOwnReference) {
    IONotificationPortRef port = IONotificationPortCreate(master_);
    RunLoopThread loop(IONotificationPortGetRunLoopSource(port));
    io_connect_t connect = open_connection();
    Deliveries deliveries;
    RefconOf refcon{&deliveries, 5};
    // The callback and its refcon go in fixed places of this array, which accompanies the one
    // call. Neither a registered callback nor a port set on the connection is needed.
    uint64_t reference[kOSAsyncRef64Count] = {};
    reference[kIOAsyncCalloutFuncIndex] = reinterpret_cast<uintptr_t>(&async_callback);
    reference[kIOAsyncCalloutRefconIndex] = reinterpret_cast<uintptr_t>(&refcon);
    ASSERT_EQ(IOConnectCallAsyncMethod(connect, 4, IONotificationPortGetMachPort(port), reference,
                                       kOSAsyncRef64Count, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                       nullptr, nullptr),
              kIOReturnSuccess);
    ASSERT_TRUE(deliveries.wait_for(1));
    // Selector 4 answers with the single value 99; the refcon number 5 shows that the result came
    // through this call's reference.
    EXPECT_EQ(deliveries.all()[0].args, std::vector<uint64_t>{99});
    EXPECT_EQ(deliveries.all()[0].refcon, 5u);
    IOServiceClose(connect);
    IONotificationPortDestroy(port);
}

TEST_F(SocketNotificationTest, OnePortServesTwoConnectionsAndKeepsResultsOfAClosedOne) {
    IONotificationPortRef port = IONotificationPortCreate(master_);
    io_connect_t first = open_connection();
    io_connect_t second = open_connection();
    const mach_port_t name = IONotificationPortGetMachPort(port);
    IOConnectSetNotificationPort(first, 0, name, 0);
    // Both connections now feed one queue. The refcon numbers 1 and 2 tell later whose result was
    // delivered.
    IOConnectSetNotificationPort(second, 0, name, 0);
    Deliveries deliveries;
    RefconOf one{&deliveries, 1};
    RefconOf two{&deliveries, 2};
    ASSERT_EQ(register_callback(first, &one), kIOReturnSuccess);
    ASSERT_EQ(register_callback(second, &two), kIOReturnSuccess);
    // The first connection goes while its result waits on the port, undelivered.
    ASSERT_EQ(IOServiceClose(first), kIOReturnSuccess);

    // The loop starts only now, so both results have been waiting on the port, the first one past
    // the close of its connection.
    RunLoopThread loop(IONotificationPortGetRunLoopSource(port));
    ASSERT_TRUE(deliveries.wait_for(2));
    auto all = deliveries.all();
    // The port delivers in the order in which the results were queued, so the closed connection's
    // result still comes first.
    EXPECT_EQ(all[0].refcon, 1u);
    EXPECT_EQ(all[1].refcon, 2u);
    IOServiceClose(second);
    IONotificationPortDestroy(port);
}

TEST_F(SocketNotificationTest, MovingAConnectionToAnotherPortKeepsWhatTheOldOneHolds) {
    IONotificationPortRef old_port = IONotificationPortCreate(master_);
    IONotificationPortRef new_port = IONotificationPortCreate(master_);
    io_connect_t connect = open_connection();
    Deliveries old_deliveries;
    Deliveries new_deliveries;
    RefconOf old_refcon{&old_deliveries, 1};
    RefconOf new_refcon{&new_deliveries, 2};
    IOConnectSetNotificationPort(connect, 0, IONotificationPortGetMachPort(old_port), 0);
    ASSERT_EQ(register_callback(connect, &old_refcon), kIOReturnSuccess);
    // The first result is already on the old port and no loop has run yet. Moving the connection
    // must neither drop that result nor carry it along.
    IOConnectSetNotificationPort(connect, 0, IONotificationPortGetMachPort(new_port), 0);
    ASSERT_EQ(register_callback(connect, &new_refcon), kIOReturnSuccess);

    // Each port gets its own loop, and each set of deliveries its own refcon, so a result on the
    // wrong port would not be hidden by the other.
    RunLoopThread old_loop(IONotificationPortGetRunLoopSource(old_port));
    RunLoopThread new_loop(IONotificationPortGetRunLoopSource(new_port));
    ASSERT_TRUE(old_deliveries.wait_for(1));
    ASSERT_TRUE(new_deliveries.wait_for(1));
    // One each: the old result was not delivered a second time through the new port.
    EXPECT_EQ(old_deliveries.all().size(), 1u);
    EXPECT_EQ(new_deliveries.all().size(), 1u);
    IOServiceClose(connect);
    IONotificationPortDestroy(old_port);
    IONotificationPortDestroy(new_port);
}

TEST_F(SocketNotificationTest, PortsOfAnotherLinkAreRefused) {
    mach_port_t other = MACH_PORT_NULL;
    ASSERT_EQ(olbin::user::open_master_port(server_->path(), &other), kIOReturnSuccess);
    IONotificationPortRef foreign = IONotificationPortCreate(other);
    io_connect_t connect = open_connection();
    // The port is real but belongs to the other link. It gets the same answer as the made-up name
    // below.
    EXPECT_EQ(IOConnectSetNotificationPort(connect, 0, IONotificationPortGetMachPort(foreign), 0),
              kIOReturnBadArgument);
    EXPECT_EQ(IOConnectSetNotificationPort(connect, 0, 0xFFFFFF, 0), kIOReturnBadArgument);
    IOServiceClose(connect);
    IONotificationPortDestroy(foreign);
    olbin::user::close_master_port(other);
}

// ^ Matching notifications

struct Matched {
    // Guards `ids`, which the run loop's thread fills while the test reads it.
    std::mutex mutex;
    std::vector<uint64_t> ids;
    // Counts finished callbacks, including those the test makes itself, and is polled without the
    // lock.
    std::atomic<int> callbacks{0};
};

void matched_callback(void* refcon, io_iterator_t iterator) {
    auto* matched = static_cast<Matched*>(refcon);
    // The iterator must be emptied, because a matching notification is armed again only once its
    // iterator has run out.
    while (io_object_t service = IOIteratorNext(iterator)) {
        uint64_t id = 0;
        IORegistryEntryGetRegistryEntryID(service, &id);
        std::lock_guard lock(matched->mutex);
        matched->ids.push_back(id);
        // The iterator hands over a reference with each service, and only the id is kept.
        IOObjectRelease(service);
    }
    // Raised after the last id is stored, so whoever sees the new count also finds the ids
    // complete.
    ++matched->callbacks;
}

TEST_F(SocketNotificationTest, FirstPublishAndTerminateFollowTheRegistry) {
    IONotificationPortRef port = IONotificationPortCreate(master_);
    Matched published;
    Matched terminated;
    io_iterator_t on_publish = IO_OBJECT_NULL;
    io_iterator_t on_terminate = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstPublishNotification,
                                               IOServiceMatching("SocketTestService"),
                                               &matched_callback, &published, &on_publish),
              kIOReturnSuccess);
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification,
                                               IOServiceMatching("SocketTestService"),
                                               &matched_callback, &terminated, &on_terminate),
              kIOReturnSuccess);
    // Arming: the publish iterator starts with the service present now.
    matched_callback(&published, on_publish);
    // Nothing has terminated yet, but the empty iterator still has to be read once to arm the
    // notification.
    matched_callback(&terminated, on_terminate);
    ASSERT_EQ(published.ids.size(), 1u);
    EXPECT_TRUE(terminated.ids.empty());

    RunLoopThread loop(IONotificationPortGetRunLoopSource(port));
    server_->publish_service("socket-test-2");
    // The arming call by hand was the first callback, so a count of 2 means that one notification
    // has arrived.
    ASSERT_TRUE(eventually([&] { return published.callbacks.load() == 2; }));
    io_service_t second =
        IOServiceGetMatchingService(master_, IOServiceNameMatching("socket-test-2"));
    uint64_t second_id = 0;
    IORegistryEntryGetRegistryEntryID(second, &second_id);
    {
        // The lock is confined to this block, so it is free again before the next change to the
        // registry.
        std::lock_guard lock(published.mutex);
        ASSERT_EQ(published.ids.size(), 2u);
        EXPECT_EQ(published.ids[1], second_id);
    }

    server_->terminate_service("socket-test-2");
    ASSERT_TRUE(eventually([&] { return terminated.callbacks.load() == 2; }));
    std::lock_guard lock(terminated.mutex);
    // Only the new service ended, and it is reported under the id it had when published. The
    // service that was there from the start must not appear.
    EXPECT_EQ(terminated.ids, std::vector<uint64_t>{second_id});
    IOObjectRelease(second);
    IOObjectRelease(on_publish);
    IOObjectRelease(on_terminate);
    IONotificationPortDestroy(port);
}

TEST_F(SocketNotificationTest, UnknownNotificationTypeIsRefused) {
    IONotificationPortRef port = IONotificationPortCreate(master_);
    io_iterator_t iterator = IO_OBJECT_NULL;
    // The callback would use its refcon without a check, but a refused request never calls it, so
    // null will do here.
    EXPECT_EQ(IOServiceAddMatchingNotification(port, "IOServiceSometimes",
                                               IOServiceMatching("SocketTestService"),
                                               &matched_callback, nullptr, &iterator),
              kIOReturnBadArgument);
    IONotificationPortDestroy(port);
}

} // namespace
} // namespace olbin::sim::test
