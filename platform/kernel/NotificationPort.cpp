/*
 * Buffers asynchronous results in a bounded first-in, first-out queue between the threads that
 * deliver them and the reader that pops or drains them, with one mutex guarding queue, drop count
 * and listener.
 */
#include "platform/kernel/NotificationPort.h"

namespace olbin::kernel {

// A capacity of 0 becomes 1, since otherwise every message would be refused.
NotificationPort::NotificationPort(mach_port_t name, size_t capacity)
    : name_(name), capacity_(capacity == 0 ? 1 : capacity) {}

IOReturn NotificationPort::deliver(AsyncMessage message) {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= capacity_) {
            ++dropped_;
            return kIOReturnNoSpace;
        }
        queue_.push_back(std::move(message));
        // Copied under the lock but called after it is released, so the listener may itself call
        // pop() or drain() without deadlocking on the mutex.
        listener = listener_;
    }
    if (listener)
        listener();
    return kIOReturnSuccess;
}

std::optional<AsyncMessage> NotificationPort::pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty())
        return std::nullopt;
    AsyncMessage message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

std::vector<AsyncMessage> NotificationPort::drain() {
    std::lock_guard lock(mutex_);
    std::vector<AsyncMessage> messages(std::make_move_iterator(queue_.begin()),
                                       std::make_move_iterator(queue_.end()));
    queue_.clear();
    return messages;
}

size_t NotificationPort::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

uint64_t NotificationPort::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

// A delivery that has already copied the old listener may still call it after this returns.
void NotificationPort::set_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

} // namespace olbin::kernel
