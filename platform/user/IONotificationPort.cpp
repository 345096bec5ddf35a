/*
 * Carries deliveries from the posting thread to the run loop: post appends to the queue under the
 * mutex and signals the source, whose perform takes the whole queue and runs it in order.
 */
#include "platform/user/IONotificationPort.h"

IONotificationPort::IONotificationPort(std::shared_ptr<olbin::user::Link> link, uint32_t remote)
    : link_(std::move(link)), remote_(remote) {
    CFRunLoopSourceContext context;
    context.info = this;
    context.perform = &IONotificationPort::perform;
    source_ = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
}

IONotificationPort::~IONotificationPort() {
    // The source's context points at this object, so it is invalidated before the port's memory
    // goes.
    CFRunLoopSourceInvalidate(source_);
    CFRelease(source_);
}

void IONotificationPort::post(std::function<void()> delivery) {
    {
        std::lock_guard lock(mutex_);
        // With 4096 deliveries waiting, the new one is discarded, not the oldest.
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(delivery));
    }
    CFRunLoopSourceSignal(source_);
}

uint64_t IONotificationPort::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void IONotificationPort::perform(void* info) {
    auto* port = static_cast<IONotificationPort*>(info);
    // One batch per perform: what a callback queues meanwhile waits for the next signal.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(port->mutex_);
        batch.swap(port->queue_);
    }
    for (auto& delivery : batch)
        delivery();
}
