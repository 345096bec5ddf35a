// One user-client connection that a socket client opened: the user client the service made
// for it (IOService::newUserClient) and the connection's own simulated thread, on which every
// call into the user client runs while the session's socket thread waits for the answer, as
// a caller waits for a work loop.
//
// Outside threads (the session's socket thread) only.
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/kernel/IOTypes.h"
#include "platform/kernel/IOUserClient.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Worker.h"
#include "platform/user/wire/Messages.h"

#include <cstdint>
#include <memory>
#include <string>

class IOService;

namespace olbin::sim {

class SessionConnection {
public:
    // Opens a connection of `type` on `service` (retained by the caller for the call) for
    // `task`. The user client's error, or kIOReturnNoResources when no thread can be made.
    static IOReturn open(kernel::Machine& machine, IOService* service, uint32_t type, task_t task,
                         const std::string& name, std::unique_ptr<SessionConnection>& connection);

    // Closes (see close()) when still open.
    ~SessionConnection();
    SessionConnection(const SessionConnection&) = delete;
    SessionConnection& operator=(const SessionConnection&) = delete;

    // One method call. `wake_port` (0 for none) must already be checked to belong to the
    // caller. Output sizes the user client reports are clipped to the caller's capacities.
    IOReturn call(const wire::CallMethod& request, wire::MethodOutput& output);
    IOReturn set_notification_port(uint32_t type, mach_port_t port, uint64_t reference);
    // The memory of `type` as the driver hands it out (read-only only when the driver says so).
    IOReturn map_memory(uint32_t type, kernel::MemoryHandOut& hand_out);

    // clientClose on the connection's thread, once (not on a user client terminated with its
    // driver); then the user client is released and the thread ends. Later calls answer
    // kIOReturnNotOpen, as every call does once the driver was terminated.
    IOReturn close();
    bool is_open() const { return client_ != nullptr; }

private:
    SessionConnection(std::unique_ptr<kernel::Worker> worker, IOUserClient* client);

    std::unique_ptr<kernel::Worker> worker_;
    IOUserClient* client_;
};

} // namespace olbin::sim
