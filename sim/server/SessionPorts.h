// The notification ports one socket client created in the simulated computer's port table.
// Each port's listener wakes the session's writer, which drains the ports into AsyncResult
// events. A port lives until the client destroys it or leaves, independent of the
// connections attached to it, so results queued under a closed connection still arrive.
//
// create/destroy/owns/drain from the session's threads; listeners run wherever a result is
// sent (simulated threads, inline events).
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/kernel/Machine.h"
#include "platform/user/wire/Messages.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace olbin::sim {

class SessionOutbox;

class SessionPorts {
public:
    static constexpr size_t kMaxPorts = 64;

    SessionPorts(kernel::Machine& machine, std::shared_ptr<SessionOutbox> outbox);
    ~SessionPorts();
    SessionPorts(const SessionPorts&) = delete;
    SessionPorts& operator=(const SessionPorts&) = delete;

    // kIOReturnNoResources when the client has kMaxPorts or the table is exhausted.
    IOReturn create(uint32_t& name);
    bool destroy(uint32_t name);
    bool owns(uint32_t name) const;
    // Every queued message of every port, as events.
    std::vector<wire::AsyncResult> drain();
    void destroy_all();

private:
    kernel::Machine& machine_;
    std::shared_ptr<SessionOutbox> outbox_;
    mutable std::mutex mutex_;
    std::set<uint32_t> names_;
};

} // namespace olbin::sim
