/*
 * Hands out port names in rising order and maps them to shared ports under one mutex.
 */
#include "platform/kernel/PortTable.h"

namespace olbin::kernel {

std::shared_ptr<NotificationPort> PortTable::create(size_t capacity) {
    std::lock_guard lock(mutex_);
    // The name 16777215 is still given out; the next call fails.
    if (next_name_ > kMaxPortName)
        return nullptr;
    mach_port_t name = next_name_++;
    auto port = std::make_shared<NotificationPort>(name, capacity);
    ports_.emplace(name, port);
    return port;
}

std::shared_ptr<NotificationPort> PortTable::find(mach_port_t name) const {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(name);
    // The returned copy keeps the port alive even if its name is destroyed meanwhile.
    return it == ports_.end() ? nullptr : it->second;
}

bool PortTable::destroy(mach_port_t name) {
    // Declared before the lock, so it is destroyed after it.
    std::shared_ptr<NotificationPort> port;
    std::lock_guard lock(mutex_);
    auto it = ports_.find(name);
    if (it == ports_.end())
        return false;
    // The port itself goes after the lock is released (its listener may take other locks).
    port = std::move(it->second);
    ports_.erase(it);
    return true;
}

size_t PortTable::size() const {
    std::lock_guard lock(mutex_);
    return ports_.size();
}

} // namespace olbin::kernel
