/*
 * Gives each client test its own server and master port, and records asynchronous results arriving
 * on other threads. A callback finds its recorder through the refcon and adds a Delivery under the
 * lock, which wakes wait_for(). Run loop threads hand their loop back to the constructor before
 * they start running, and their destructor repeats the stop until the thread reports its end.
 */
#include "tests/platform/user/ClientFixture.h"

#include <chrono>

namespace olbin::sim::test {

void Deliveries::add(Delivery delivery) {
    std::lock_guard lock(mutex_);
    deliveries_.push_back(std::move(delivery));
    changed_.notify_all();
}

std::vector<Delivery> Deliveries::all() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
}

bool Deliveries::wait_for(size_t count, int limit_ms) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so results that came earlier count. False means the
    // limit passed first.
    return changed_.wait_for(lock, std::chrono::milliseconds(limit_ms),
                             [&] { return deliveries_.size() >= count; });
}

void async_callback(void* refcon, IOReturn result, void** args, uint32_t count) {
    auto* of = static_cast<RefconOf*>(refcon);
    Delivery delivery;
    delivery.refcon = of->tag;
    delivery.result = result;
    for (uint32_t i = 0; i < count; ++i)
        delivery.args.push_back(reinterpret_cast<uintptr_t>(args[i]));
    // Lets a test compare the callback's thread with RunLoopThread::id().
    delivery.thread = std::this_thread::get_id();
    of->deliveries->add(std::move(delivery));
}

RunLoopThread::RunLoopThread(CFRunLoopSourceRef source) {
    thread_ = std::thread([this, source] {
        {
            std::lock_guard lock(mutex_);
            loop_ = CFRunLoopGetCurrent();
            // The source goes in before the run starts, because a run loop with nothing in its
            // mode returns at once.
            CFRunLoopAddSource(loop_, source, kCFRunLoopDefaultMode);
        }
        ready_.notify_all();
        CFRunLoopRun();
        // The loop goes with this thread: no stop may still be on its way to it.
        std::lock_guard lock(mutex_);
        done_ = true;
    });
    std::unique_lock lock(mutex_);
    // Once this returns, loop_ no longer changes, so add() can read it without the lock.
    ready_.wait(lock, [&] { return loop_ != nullptr; });
}

RunLoopThread::~RunLoopThread() {
    // The loop may not have entered its run yet, and a stop outside a run is forgotten.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (done_)
                break;
            CFRunLoopStop(loop_);
        }
        // The lock is free during the sleep; otherwise the thread could not set done_.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
}

void RunLoopThread::add(CFRunLoopSourceRef source) {
    CFRunLoopAddSource(loop_, source, kCFRunLoopDefaultMode);
}

void ClientTest::SetUp() {
    server_ = std::make_unique<TestServer>();
    ASSERT_EQ(olbin::user::open_master_port(server_->path(), &master_), kIOReturnSuccess);
}

void ClientTest::TearDown() {
    // The port stays null if SetUp() failed to open it.
    if (master_ != MACH_PORT_NULL)
        olbin::user::close_master_port(master_);
    server_.reset();
}

io_service_t ClientTest::test_service() {
    return IOServiceGetMatchingService(master_, IOServiceMatching("SocketTestService"));
}

io_connect_t ClientTest::open_connection() {
    io_service_t service = test_service();
    io_connect_t connect = IO_OBJECT_NULL;
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connect), kIOReturnSuccess);
    // The connection does not depend on this reference to the service.
    IOObjectRelease(service);
    return connect;
}

} // namespace olbin::sim::test
