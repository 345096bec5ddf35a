// The request handlers of ClientSession, one group per area. Each decodes its request
// (false: malformed), does the work and writes the status and, on success, the reply record.
#include "platform/kernel/IOService.h"
#include "platform/user/wire/Messages.h"
#include "sim/server/ClientSession.h"
#include "sim/server/FireWireOpenTable.h"
#include "sim/server/FireWireUserBackend.h"
#include "sim/server/SessionConnection.h"
#include "sim/server/SessionOutbox.h"
#include "sim/server/SessionPorts.h"
#include "sim/server/SessionServices.h"
#include "sim/server/SimulatorControl.h"

#include <algorithm>
#include <vector>

namespace olbin::sim {

namespace {

// The status leads the reply, and the record follows only on success, so callers may pass a record
// that a failed operation left unfilled. The record is taken by reference and read in here, after
// the caller's arguments have been evaluated; a call in the status argument can therefore fill the
// very record passed beside it.
template <class Record>
void answer(wire::MessageWriter& out, IOReturn status, const Record& record) {
    out.i32(status);
    if (status == kIOReturnSuccess)
        wire::write(out, record);
}

void answer(wire::MessageWriter& out, IOReturn status) {
    out.i32(status);
}

FireWireUserTransfer transfer_of(const wire::FireWireAddress& address, uint32_t generation,
                                 bool fail_on_reset) {
    return FireWireUserTransfer{
        {address.node, address.high, address.low}, generation, fail_on_reset};
}

} // namespace

// False comes only from a request that does not decode or a type of another group, and it ends the
// session without a reply. A request that decodes but is refused returns true with an error
// status, and the session goes on. The other handler groups follow the same rule.
bool ClientSession::dispatch_registry(wire::MessageReader& in, Outgoing& reply) {
    auto& out = reply.writer;
    switch (in.type()) {
    case wire::MessageType::GetMatchingServices: {
        wire::GetMatchingServices request;
        if (!wire::read(in, request))
            return false;
        wire::ServiceList list;
        // The lookup fills list before answer reads it, whatever order the arguments are evaluated
        // in.
        answer(out, services_->lookup(request.matching, list.services), list);
        return true;
    }
    case wire::MessageType::AddMatchingNotification: {
        wire::AddMatchingNotification request;
        if (!wire::read(in, request))
            return false;
        wire::NotificationAdded added;
        // Ownership is checked before anything is registered, so a notification cannot be tied to
        // a port this session does not hold.
        IOReturn status = ports_->owns(request.port)
                              ? services_->add_notification(request, added.initial)
                              : kIOReturnBadArgument;
        // The surplus must be pushed before the resize discards it. With a limit of N and N + 3
        // services, entries N to N + 2 go to the outbox and the first N stay in the reply. The
        // outbox is flushed ahead of a reply, so the client may receive the surplus first.
        if (status == kIOReturnSuccess && added.initial.size() > wire::kMaxServicesPerMessage) {
            // More present services than one reply holds: the rest follow as events.
            for (size_t i = wire::kMaxServicesPerMessage; i < added.initial.size(); ++i)
                outbox_->push_service(request.notification, added.initial[i]);
            added.initial.resize(wire::kMaxServicesPerMessage);
        }
        answer(out, status, added);
        return true;
    }
    case wire::MessageType::RemoveNotification: {
        wire::RemoveNotification request;
        if (!wire::read(in, request))
            return false;
        answer(out, services_->remove_notification(request.notification));
        return true;
    }
    case wire::MessageType::CreatePort: {
        // This request has no fields to read, so the completeness check is the whole decoding.
        if (!in.complete())
            return false;
        wire::PortCreated created;
        answer(out, ports_->create(created.port), created);
        return true;
    }
    case wire::MessageType::DestroyPort: {
        wire::DestroyPort request;
        if (!wire::read(in, request))
            return false;
        answer(out, ports_->destroy(request.port) ? kIOReturnSuccess : kIOReturnBadArgument);
        return true;
    }
    default:
        return false;
    }
}

bool ClientSession::dispatch_connection(wire::MessageReader& in, Outgoing& reply) {
    auto& out = reply.writer;
    switch (in.type()) {
    case wire::MessageType::ServiceOpen: {
        wire::ServiceOpen request;
        if (!wire::read(in, request))
            return false;
        // Checked before the lookup, so a refusal has no service reference to give back. Only open
        // connections count: with 64 open the next is refused, and closing one makes room again.
        if (connections_.size() >= kMaxConnections) {
            answer(out, kIOReturnNoResources);
            return true;
        }
        // The lookup runs on the session's simulated thread and yields a reference that this
        // handler owns and must release.
        IOService* service =
            worker_->call([&] { return SessionServices::copy_service(request.service); });
        if (service == nullptr) {
            answer(out, kIOReturnNotFound);
            return true;
        }
        // A failed open uses up its number too: if the first attempt takes 1 and fails, the next
        // one gets 2. The same number names the connection's thread and goes back to the client as
        // its handle.
        const uint32_t id = next_connection_++;
        std::unique_ptr<SessionConnection> opened;
        const IOReturn status =
            SessionConnection::open(context_.machine, service, request.type, &task_,
                                    task_.name + "-connection-" + std::to_string(id), opened);
        // Released whether or not the open succeeded, and only after open has finished with the
        // pointer.
        worker_->call([service] { service->release(); });
        if (status == kIOReturnSuccess)
            connections_[id] = std::move(opened);
        answer(out, status, wire::ConnectionOpened{id});
        return true;
    }
    case wire::MessageType::ServiceClose: {
        wire::ServiceClose request;
        if (!wire::read(in, request))
            return false;
        auto found = connections_.find(request.connection);
        if (found == connections_.end()) {
            answer(out, kIOReturnBadArgument);
            return true;
        }
        // The entry is erased whatever close returns, so the client gets that status once and a
        // second close of the same id is a bad argument.
        const IOReturn status = found->second->close();
        connections_.erase(found);
        answer(out, status);
        return true;
    }
    case wire::MessageType::SetNotificationPort: {
        wire::SetNotificationPort request;
        if (!wire::read(in, request))
            return false;
        SessionConnection* target = connection(request.connection);
        if (target == nullptr) {
            answer(out, kIOReturnNotOpen);
            return true;
        }
        // Port 0 skips the ownership check and is passed on as it is; any other port must belong
        // to this session.
        if (request.port != 0 && !ports_->owns(request.port)) {
            answer(out, kIOReturnBadArgument);
            return true;
        }
        answer(out, target->set_notification_port(request.type, request.port, request.reference));
        return true;
    }
    case wire::MessageType::CallMethod: {
        wire::CallMethod request;
        if (!wire::read(in, request))
            return false;
        SessionConnection* target = connection(request.connection);
        if (target == nullptr) {
            answer(out, kIOReturnNotOpen);
            return true;
        }
        // Checked before the call, so the method does not run at all when the port named for its
        // result is not this session's.
        if (request.wake_port != 0 && !ports_->owns(request.wake_port)) {
            answer(out, kIOReturnBadArgument);
            return true;
        }
        wire::MethodOutput output;
        // The call runs within the reader's loop, so this client's next request is not read until
        // it returns. The output is filled before answer writes it.
        answer(out, target->call(request, output), output);
        return true;
    }
    case wire::MessageType::MapMemory: {
        wire::MapMemory request;
        if (!wire::read(in, request))
            return false;
        SessionConnection* target = connection(request.connection);
        if (target == nullptr) {
            answer(out, kIOReturnNotOpen);
            return true;
        }
        kernel::MemoryHandOut hand_out;
        IOReturn status = target->map_memory(request.type, hand_out);
        // A success without a usable descriptor or with zero length is turned into an error, so a
        // successful reply has a descriptor and a length above zero.
        if (status == kIOReturnSuccess && (!hand_out.fd.valid() || hand_out.length == 0))
            status = kIOReturnNoMemory;
        answer(out, status, wire::MemoryMapped{hand_out.length, hand_out.read_only});
        // Ownership moves from the hand-out to the reply, which keeps the descriptor open until
        // send_reply has passed it to the socket. On failure it stays with the hand-out.
        if (status == kIOReturnSuccess)
            reply.fd = wire::OwnedFd(hand_out.fd.release());
        return true;
    }
    default:
        return false;
    }
}

// Backend calls go through the worker because they may block on bus transfers, which needs a
// simulated thread. The open table has its own lock and is used directly. Without a backend, find
// and open answer unsupported, while reads and writes answer not open, since no handle can have
// been given out.
bool ClientSession::dispatch_firewire(wire::MessageReader& in, Outgoing& reply) {
    auto& out = reply.writer;
    FireWireUserBackend* backend = context_.firewire;
    switch (in.type()) {
    case wire::MessageType::FireWireFind: {
        wire::FireWireFind request;
        if (!wire::read(in, request))
            return false;
        IOReturn status = kIOReturnUnsupported;
        if (backend != nullptr)
            status = worker_->call([&] { return backend->has_device(request.guid); })
                         ? kIOReturnSuccess
                         : kIOReturnNotFound;
        answer(out, status);
        return true;
    }
    case wire::MessageType::FireWireOpen: {
        wire::FireWireOpen request;
        if (!wire::read(in, request))
            return false;
        wire::FireWireOpened opened;
        IOReturn status = kIOReturnUnsupported;
        if (backend != nullptr) {
            // Presence is tested first, so an absent device takes no entry in the table. A present
            // one that is already open gets the table's exclusive access error instead.
            status = worker_->call([&] { return backend->has_device(request.guid); })
                         ? context_.firewire_opens.open(request.guid, id_, opened.handle)
                         : kIOReturnNoDevice;
        }
        answer(out, status, opened);
        return true;
    }
    case wire::MessageType::FireWireClose: {
        wire::FireWireClose request;
        if (!wire::read(in, request))
            return false;
        answer(out, context_.firewire_opens.close(request.handle, id_) ? kIOReturnSuccess
                                                                       : kIOReturnBadArgument);
        return true;
    }
    case wire::MessageType::FireWireRead: {
        wire::FireWireRead request;
        if (!wire::read(in, request))
            return false;
        uint64_t guid = 0;
        wire::FireWireData data;
        IOReturn status = kIOReturnNotOpen;
        // One status covers a missing backend, an unknown handle and a handle of another session.
        // On success guid names the device, so the client does not choose it again for each
        // transfer.
        if (backend != nullptr && context_.firewire_opens.device_of(request.handle, id_, guid)) {
            std::vector<uint8_t> bytes(request.size);
            uint32_t moved = 0;
            // The lambda fills bytes and moved by reference, and its result becomes the status, so
            // both are ready once call returns.
            status = worker_->call([&] {
                return backend->read(
                    guid, transfer_of(request.address, request.generation, request.fail_on_reset),
                    bytes, moved);
            });
            // Trims the buffer to what arrived and never grows it: for a 512-byte request, 100
            // moved leaves 100 bytes, and a count of 600 would still leave 512.
            bytes.resize(std::min<size_t>(moved, bytes.size()));
            data.data = std::move(bytes);
        }
        answer(out, status, data);
        return true;
    }
    case wire::MessageType::FireWireWrite: {
        wire::FireWireWrite request;
        if (!wire::read(in, request))
            return false;
        uint64_t guid = 0;
        wire::FireWireWritten written;
        IOReturn status = kIOReturnNotOpen;
        if (backend != nullptr && context_.firewire_opens.device_of(request.handle, id_, guid)) {
            uint32_t moved = 0;
            status = worker_->call([&] {
                return backend->write(
                    guid, transfer_of(request.address, request.generation, request.fail_on_reset),
                    request.data, moved);
            });
            // The reported size is capped at what the client sent: for 8 bytes of data, a count of
            // 12 is reported as 8.
            written.size = std::min<uint32_t>(moved, static_cast<uint32_t>(request.data.size()));
        }
        answer(out, status, written);
        return true;
    }
    default:
        return false;
    }
}

// Uptime and the kernel log are answered straight from the reader thread and work without a
// control object. The remaining operations need one and run on the worker.
bool ClientSession::dispatch_control(wire::MessageReader& in, Outgoing& reply) {
    auto& out = reply.writer;
    if (in.type() == wire::MessageType::Uptime) {
        if (!in.complete())
            return false;
        const auto now = context_.machine.now().count();
        answer(out, kIOReturnSuccess, wire::UptimeAnswer{static_cast<uint64_t>(now)});
        return true;
    }
    wire::SimControl request;
    if (!wire::read(in, request))
        return false;
    if (request.op == wire::SimControlOp::KernelLog) {
        // The log is the machine's own and safe to read from any thread: no control needed.
        constexpr size_t kHeaderBytes = 24;
        // The guid field serves here as the position to read from, and the answer's first line
        // gives the position to send next time. The header room is enough because a 64-bit number
        // has at most 20 decimal digits, which makes 21 bytes with the newline.
        const auto lines =
            context_.machine.log().stamped_since(request.guid, wire::kMaxTextBytes - kHeaderBytes);
        out.i32(kIOReturnSuccess);
        wire::write(out, wire::SimControlAnswer{std::to_string(lines.next) + "\n" + lines.text});
        return true;
    }
    // This result stands when the server was given no control object; otherwise the call below
    // replaces it.
    SimControlResult result{kIOReturnUnsupported,
                            "this simulated computer takes no control requests"};
    if (SimulatorControl* control = context_.control) {
        result = worker_->call([&] {
            switch (request.op) {
            case wire::SimControlOp::Plug:
                return control->plug(request.text);
            case wire::SimControlOp::Unplug:
                return control->unplug(request.guid);
            case wire::SimControlOp::BusReset:
                return control->bus_reset();
            case wire::SimControlOp::DeviceFaults:
                return control->set_device_faults(request.guid, request.text);
            case wire::SimControlOp::DriverStop:
                return control->driver_stop();
            case wire::SimControlOp::DriverStart:
                return control->driver_start();
            case wire::SimControlOp::PinPeaks:
                return control->pin_peaks(request.guid, request.text);
            // Answered above, so it does not get this far; the case only completes the switch.
            case wire::SimControlOp::KernelLog:
                break;
            }
            // An operation value outside the enumeration falls out of the switch to here. It costs
            // the client an error status, not its session.
            return SimControlResult{kIOReturnBadArgument, "unknown control request"};
        });
    }
    // The answer text travels with every status: it explains a failure.
    out.i32(result.status);
    // Cut to the text limit, so a long message still fits its record.
    wire::write(out, wire::SimControlAnswer{result.message.substr(0, wire::kMaxTextBytes)});
    return true;
}

} // namespace olbin::sim
