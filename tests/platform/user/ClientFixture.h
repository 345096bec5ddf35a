// What the client-side socket tests share: a test server, a private link to it, the test
// service's name, a thread running a run loop for notification ports, and a recorder of
// asynchronous callbacks.
#pragma once

#include "platform/user/IOKitLib.h"
#include "platform/user/SimHost.h"
#include "tests/platform/user/TestServer.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace olbin::sim::test {

// One asynchronous result as a callback saw it.
struct Delivery {
    uintptr_t refcon = 0;
    IOReturn result = 0;
    std::vector<uint64_t> args;
    std::thread::id thread;
};

// Collects the results of async_callback; its address travels as the refcon's owner.
class Deliveries {
public:
    void add(Delivery delivery);
    std::vector<Delivery> all() const;
    bool wait_for(size_t count, int limit_ms = 5000) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
};

// The IOAsyncCallback of the tests: `refcon` points at a RefconOf.
struct RefconOf {
    Deliveries* deliveries;
    uintptr_t tag;
};
void async_callback(void* refcon, IOReturn result, void** args, uint32_t count);

// A thread that runs its run loop with the given sources until destroyed.
class RunLoopThread {
public:
    explicit RunLoopThread(CFRunLoopSourceRef source);
    ~RunLoopThread();
    void add(CFRunLoopSourceRef source);
    std::thread::id id() const { return thread_.get_id(); }

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    CFRunLoopRef loop_ = nullptr;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The test service of the server, looked up by class through `master_`.
    io_service_t test_service();
    io_connect_t open_connection();

    std::unique_ptr<TestServer> server_;
    mach_port_t master_ = MACH_PORT_NULL;
};

} // namespace olbin::sim::test
