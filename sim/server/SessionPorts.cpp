/*
 * Keeps the names of the ports one client created, while the ports themselves stay in the
 * machine's table and are looked up by name at each use. A name missing from names_ is not the
 * client's, and destroy() refuses it even if the table has such a port. create() ties each port to
 * the outbox, whose signal is the cue to call drain().
 */
#include "sim/server/SessionPorts.h"

#include "platform/kernel/NotificationPort.h"
#include "platform/kernel/PortTable.h"
#include "sim/server/SessionOutbox.h"

#include <algorithm>

namespace olbin::sim {

SessionPorts::SessionPorts(kernel::Machine& machine, std::shared_ptr<SessionOutbox> outbox)
    : machine_(machine), outbox_(std::move(outbox)) {}

SessionPorts::~SessionPorts() {
    destroy_all();
}

IOReturn SessionPorts::create(uint32_t& name) {
    std::lock_guard lock(mutex_);
    if (names_.size() >= kMaxPorts)
        return kIOReturnNoResources;
    auto port = machine_.ports().create();
    if (!port)
        return kIOReturnNoResources;
    // The listener holds the outbox, not the session: a result sent while the session ends
    // wakes nobody harmfully.
    port->set_listener([outbox = outbox_] { outbox->signal(); });
    name = port->name();
    names_.insert(name);
    return kIOReturnSuccess;
}

bool SessionPorts::destroy(uint32_t name) {
    std::lock_guard lock(mutex_);
    if (names_.erase(name) == 0)
        return false;
    // The listener goes first, so the port gives up its hold on the outbox and no longer wakes the
    // writer.
    if (auto port = machine_.ports().find(name))
        port->set_listener({});
    machine_.ports().destroy(name);
    return true;
}

bool SessionPorts::owns(uint32_t name) const {
    std::lock_guard lock(mutex_);
    return names_.count(name) != 0;
}

std::vector<wire::AsyncResult> SessionPorts::drain() {
    // Works on a copy of the names, so mutex_ is not held while ports are drained. A port
    // destroyed in the meantime is no longer found and is skipped.
    std::vector<uint32_t> names;
    {
        std::lock_guard lock(mutex_);
        names.assign(names_.begin(), names_.end());
    }
    std::vector<wire::AsyncResult> events;
    for (uint32_t name : names) {
        auto port = machine_.ports().find(name);
        if (!port)
            continue;
        for (auto& message : port->drain()) {
            wire::AsyncResult event;
            event.port = name;
            event.callback = message.callback;
            event.refcon = message.refcon;
            event.result = message.result;
            event.is64 = message.is64;
            // A message with one argument more than kMaxAsyncArgs loses its last one; shorter
            // messages keep their length.
            const size_t count = std::min<size_t>(message.args.size(), wire::kMaxAsyncArgs);
            event.args.assign(message.args.begin(), message.args.begin() + count);
            events.push_back(std::move(event));
        }
    }
    return events;
}

void SessionPorts::destroy_all() {
    std::set<uint32_t> names;
    {
        std::lock_guard lock(mutex_);
        // Leaves names_ empty, so the destructor's call after an explicit one finds nothing to do.
        names.swap(names_);
    }
    for (uint32_t name : names) {
        if (auto port = machine_.ports().find(name))
            port->set_listener({});
        machine_.ports().destroy(name);
    }
}

} // namespace olbin::sim
