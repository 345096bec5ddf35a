/*
 * Passes service events and wake-ups from the threads that produce them to a thread blocked in
 * wait(), with all state guarded by mutex_. wait() consumes the signal but not the events, so the
 * woken thread has to call take_service_events(), or its next wait() returns at once.
 */
#include "sim/server/SessionOutbox.h"

namespace olbin::sim {

void SessionOutbox::push_service(uint32_t notification, uint64_t service) {
    std::lock_guard lock(mutex_);
    // Consecutive services of one notification share an event. Pushes for notifications 1, 1, 2, 1
    // make three events, which keeps the order of arrival. A full queue can still extend its last
    // event.
    if (!events_.empty() && events_.back().notification == notification &&
        events_.back().services.size() < wire::kMaxServicesPerMessage) {
        events_.back().services.push_back(service);
    } else if (events_.size() >= kMaxQueuedEvents) {
        ++dropped_;
        return;
    } else {
        events_.push_back(wire::ServiceEvent{notification, {service}});
    }
    changed_.notify_all();
}

void SessionOutbox::signal() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    changed_.notify_all();
}

bool SessionOutbox::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || signalled_ || !events_.empty(); });
    signalled_ = false;
    return !closed_;
}

void SessionOutbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

std::deque<wire::ServiceEvent> SessionOutbox::take_service_events() {
    std::lock_guard lock(mutex_);
    std::deque<wire::ServiceEvent> taken;
    taken.swap(events_);
    return taken;
}

uint64_t SessionOutbox::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace olbin::sim
