// The machine's notification ports by name. Names start at 1, are never reused and stay below
// 2^24, so a name fits beside the flag bits in word 0 of an asynchronous reference.
#pragma once

#include "platform/kernel/NotificationPort.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace olbin::kernel {

class PortTable {
public:
    static constexpr mach_port_t kMaxPortName = (1u << 24) - 1;

    // A new port; null when the names are exhausted. Any thread.
    std::shared_ptr<NotificationPort> create(size_t capacity = NotificationPort::kDefaultCapacity);
    // The port of a name, or null when there is none (never was, or destroyed).
    std::shared_ptr<NotificationPort> find(mach_port_t name) const;
    // Forgets the name; later sends to it reach nobody. True when it existed.
    bool destroy(mach_port_t name);
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<mach_port_t, std::shared_ptr<NotificationPort>> ports_;
    mach_port_t next_name_ = 1;
};

} // namespace olbin::kernel
