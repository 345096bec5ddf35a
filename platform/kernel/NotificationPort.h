// A notification port: where asynchronous results (IOUserClient::sendAsyncResult64) of user
// clients go. Tests read the messages directly; the socket layer drains them to its client.
// Ports live in the machine's PortTable and are named by a mach_port_t; a message sent to a
// name whose port is gone reaches nobody and is reported as such.
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/kernel/IOTypes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace olbin::kernel {

// One asynchronous result as the client receives it.
struct AsyncMessage {
    // The reference's callback and refcon words, as the client registered them. For a 32-bit
    // reference they hold the 32-bit values, zero-extended.
    uint64_t callback = 0;
    uint64_t refcon = 0;
    IOReturn result = kIOReturnSuccess;
    std::vector<uint64_t> args;
    // True when the reference was marked 64-bit (kIOUCAsync64Flag).
    bool is64 = false;
};

class NotificationPort {
public:
    static constexpr size_t kDefaultCapacity = 4096;

    NotificationPort(mach_port_t name, size_t capacity);
    NotificationPort(const NotificationPort&) = delete;
    NotificationPort& operator=(const NotificationPort&) = delete;

    mach_port_t name() const { return name_; }

    // Queues a message. kIOReturnNoSpace when the queue is full (the message is dropped and
    // counted). Any thread. Calls the listener after queueing.
    IOReturn deliver(AsyncMessage message);

    std::optional<AsyncMessage> pop();
    std::vector<AsyncMessage> drain();
    size_t size() const;
    uint64_t dropped() const;

    // Called (on the delivering thread, without the port's lock) after every delivery; the
    // socket layer uses it to wake its writer. Replaces the previous listener.
    void set_listener(std::function<void()> listener);

private:
    const mach_port_t name_;
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<AsyncMessage> queue_;
    uint64_t dropped_ = 0;
    std::function<void()> listener_;
};

} // namespace olbin::kernel
