/*
 * Carries a socket client's requests into one user client and brings the results back. open()
 * makes a worker, has the service create the user client on it and binds the two into a
 * SessionConnection. The later calls are lambdas that the calling thread passes to that worker and
 * whose status it gets back. Each of them asks driver_gone() on the worker first, right before the
 * call it guards. close() clears client_, and the other methods test client_ before they touch
 * worker_.
 */
#include "sim/server/SessionConnection.h"

#include "platform/kernel/IOExternalMethodArguments.h"
#include "platform/kernel/IOService.h"

#include <algorithm>
#include <array>
#include <vector>

namespace olbin::sim {

IOReturn SessionConnection::open(kernel::Machine& machine, IOService* service, uint32_t type,
                                 task_t task, const std::string& name,
                                 std::unique_ptr<SessionConnection>& connection) {
    // The worker comes first because the user client is already created on it. Until the
    // connection takes it over, this local owns it, so a failed open ends it on return.
    auto worker = std::make_unique<kernel::Worker>(machine, name);
    IOUserClient* client = nullptr;
    const IOReturn status =
        worker->call([&] { return service->newUserClient(task, nullptr, type, nullptr, &client); });
    // Success without a user client counts as a failure too and becomes kIOReturnError, so a
    // caller that sees kIOReturnSuccess can rely on connection being set.
    if (status != kIOReturnSuccess || client == nullptr) {
        if (client != nullptr)
            worker->call([client] { client->release(); });
        return status != kIOReturnSuccess ? status : kIOReturnError;
    }
    // The constructor is private, which std::make_unique could not reach; hence the plain new.
    connection.reset(new SessionConnection(std::move(worker), client));
    return kIOReturnSuccess;
}

namespace {

// A user client whose driver service was terminated (or which was terminated itself) serves no
// more calls: they fail at once instead of reaching a driver that is going away.
bool driver_gone(IOUserClient* client) {
    if (client->isInactive())
        return true;
    // A user client without a provider counts as alive here; only its own inactive state can then
    // stop a call.
    IOService* provider = client->getProvider();
    return provider != nullptr && provider->isInactive();
}

} // namespace

SessionConnection::SessionConnection(std::unique_ptr<kernel::Worker> worker, IOUserClient* client)
    : worker_(std::move(worker)), client_(client) {}

SessionConnection::~SessionConnection() {
    close();
}

IOReturn SessionConnection::call(const wire::CallMethod& request, wire::MethodOutput& output) {
    if (client_ == nullptr)
        return kIOReturnNotOpen;
    std::array<uint64_t, wire::kMaxScalars> scalars{};
    std::vector<uint8_t> structure(request.structure_output_capacity);
    // Copies no more words than either side has; words the request leaves out stay zero.
    OSAsyncReference64 reference{};
    for (size_t i = 0; i < request.reference.size() && i < kOSAsyncRef64Count; ++i)
        reference[i] = request.reference[i];

    IOExternalMethodArguments arguments{};
    arguments.version = kIOExternalMethodArgumentsCurrentVersion;
    arguments.selector = request.selector;
    arguments.scalarInput = request.scalar_input.data();
    arguments.scalarInputCount = static_cast<uint32_t>(request.scalar_input.size());
    arguments.structureInput =
        request.structure_input.empty() ? nullptr : request.structure_input.data();
    arguments.structureInputSize = static_cast<uint32_t>(request.structure_input.size());
    arguments.scalarOutput = request.scalar_output_capacity > 0 ? scalars.data() : nullptr;
    // Goes in as the capacity and comes back as the count the user client reports. If it leaves
    // the field alone, the whole capacity is returned, with unwritten words as zero.
    arguments.scalarOutputCount = request.scalar_output_capacity;
    arguments.structureOutput = structure.empty() ? nullptr : structure.data();
    arguments.structureOutputSize = request.structure_output_capacity;

    IOUserClient* client = client_;
    const IOReturn status = worker_->call([&] {
        if (driver_gone(client))
            return kIOReturnNotOpen;
        // Without a wake port the async fields keep the zeros of their initialisation, and the
        // method sees a synchronous call.
        if (request.wake_port != 0) {
            // Word 0 is the system's: the port in the platform's own encoding, marked as
            // belonging to a 64-bit client.
            IOUserClient::setAsyncReference64(reference, request.wake_port, reference[1],
                                              reference[2]);
            // Set after setAsyncReference64, which writes word 0 and would wipe a flag put there
            // earlier. Words 1 and 2 were passed back in as callback and refcon, so the client's
            // values survive.
            reference[kIOAsyncReservedIndex] |= kIOUCAsync64Flag;
            arguments.asyncWakePort = request.wake_port;
            arguments.asyncReference = reference;
            arguments.asyncReferenceCount = static_cast<uint32_t>(request.reference.size());
        }
        return client->externalMethod(request.selector, &arguments);
    });
    // On failure output is left as the caller passed it; partial results are not copied.
    if (status != kIOReturnSuccess)
        return status;
    // A user client that reports more than the caller's buffers hold must not make the
    // answer read past them.
    const uint32_t scalar_count =
        std::min(arguments.scalarOutputCount, request.scalar_output_capacity);
    const uint32_t structure_size =
        std::min(arguments.structureOutputSize, request.structure_output_capacity);
    // With a capacity of 4, a reported count of 6 copies 4 words and a reported count of 2 copies
    // 2.
    output.scalar_output.assign(scalars.begin(), scalars.begin() + scalar_count);
    output.structure_output.assign(structure.begin(), structure.begin() + structure_size);
    return kIOReturnSuccess;
}

IOReturn SessionConnection::set_notification_port(uint32_t type, mach_port_t port,
                                                  uint64_t reference) {
    if (client_ == nullptr)
        return kIOReturnNotOpen;
    IOUserClient* client = client_;
    return worker_->call([&] {
        return driver_gone(client) ? kIOReturnNotOpen
                                   : client->registerNotificationPort(port, type, reference);
    });
}

IOReturn SessionConnection::map_memory(uint32_t type, kernel::MemoryHandOut& hand_out) {
    if (client_ == nullptr)
        return kIOReturnNotOpen;
    IOUserClient* client = client_;
    return worker_->call([&] {
        return driver_gone(client) ? kIOReturnNotOpen
                                   : client->handOutClientMemory(type, false, &hand_out);
    });
}

IOReturn SessionConnection::close() {
    if (client_ == nullptr)
        return kIOReturnNotOpen;
    IOUserClient* client = client_;
    // Cleared before the worker runs, so a second close(), such as the destructor's after an
    // explicit one, stops at the test above. The lambda works on the local copy.
    client_ = nullptr;
    const IOReturn status = worker_->call([client] {
        // A user client terminated with its driver has nothing left to close, and its driver
        // may be gone: clientClose is not called on it.
        const IOReturn closed = driver_gone(client) ? kIOReturnSuccess : client->clientClose();
        // Drops the reference that open() obtained, also when clientClose was skipped. It is the
        // last use of the user client, so the status is saved beforehand.
        client->release();
        return closed;
    });
    // Only possible once the call has returned, since the release above still needed this thread.
    worker_.reset();
    return status;
}

} // namespace olbin::sim
