#include "tests/pal/StandInDriverService.h"

#include "platform/kernel/IOExternalMethodArguments.h"
#include "shared/selectors.h"

#include <algorithm>
#include <cstring>

namespace olbin::pal::test {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

OSDefineMetaClassAndStructors(OlbinFirewire, IOService)
    OSDefineMetaClassAndStructors(OlbinFirewireStandInClient, IOUserClient)

        int OlbinFirewire::notify(uint32_t event) {
    // Held across the sends, so that no client can leave the list or change its registration
    // meanwhile.
    std::lock_guard lock(mutex);
    int sent = 0;
    for (OlbinFirewireStandInClient* client : clients_)
        sent += client->send(event) ? 1 : 0;
    return sent;
}

int OlbinFirewire::registered_clients() const {
    std::lock_guard lock(mutex);
    return int(std::count_if(clients_.begin(), clients_.end(),
                             [](auto* client) { return client->registered(); }));
}

// Joins the list only once the provider proves to be an OlbinFirewire, so a failed start leaves no
// pointer behind in the service.
bool OlbinFirewireStandInClient::start(IOService* provider) {
    if (!IOUserClient::start(provider))
        return false;
    owner_ = OSDynamicCast(OlbinFirewire, provider);
    if (!owner_)
        return false;
    std::lock_guard lock(owner_->mutex);
    owner_->clients_.push_back(this);
    return true;
}

// Has to precede the callback registration, which builds its async references from the port stored
// here; a later port does not update them.
IOReturn OlbinFirewireStandInClient::registerNotificationPort(mach_port_t port, UInt32,
                                                              io_user_reference_t) {
    std::lock_guard lock(owner_->mutex);
    port_ = port;
    return kIOReturnSuccess;
}

// Leaves the list under the lock before owner_ is cleared, so notify cannot reach a closed client.
// A second close finds owner_ null and skips the removal.
IOReturn OlbinFirewireStandInClient::clientClose() {
    if (owner_) {
        std::lock_guard lock(owner_->mutex);
        std::erase(owner_->clients_, this);
    }
    owner_ = nullptr;
    terminate();
    return kIOReturnSuccess;
}

bool OlbinFirewireStandInClient::registered() const {
    return std::any_of(std::begin(wanted_), std::end(wanted_), [](bool w) { return w; });
}

// Returns false for an event out of range, one the client did not ask for, or a client without a
// port, so notify counts only messages that were sent.
bool OlbinFirewireStandInClient::send(uint32_t event) {
    if (event >= kBusNotificationCount || !wanted_[event] || port_ == MACH_PORT_NULL)
        return false;
    return sendAsyncResult64(references_[event], kIOReturnSuccess, nullptr, 0) == kIOReturnSuccess;
}

namespace {

// Refuses an output buffer smaller than the record; a larger one is accepted and its size cut down
// to the bytes written.
template <class Record>
IOReturn answer(IOExternalMethodArguments* arguments, const Record& record) {
    if (arguments->structureOutputSize < sizeof record)
        return kIOReturnBadArgument;
    std::memcpy(arguments->structureOutput, &record, sizeof record);
    arguments->structureOutputSize = sizeof record;
    return kIOReturnSuccess;
}

} // namespace

IOReturn OlbinFirewireStandInClient::externalMethod(uint32_t selector,
                                                    IOExternalMethodArguments* arguments,
                                                    IOExternalMethodDispatch*, OSObject*, void*) {
    if (!owner_)
        return kIOReturnNotOpen;
    bool ready_now = false;
    IOReturn result = kIOReturnSuccess;
    {
        std::lock_guard lock(owner_->mutex);
        const auto* in = static_cast<const uint8_t*>(arguments->structureInput);
        // Logged ahead of the injected results and size checks, so refused requests show up in the
        // log too.
        owner_->requests_.push_back(
            {selector, std::vector<uint8_t>(in, in + arguments->structureInputSize)});
        const StandInRecords& records = owner_->records_;
        const auto injected = records.results.find(selector);
        // An injected kIOReturnSuccess falls through to the normal answer, while another value
        // returns at once with no effect beyond the log entry.
        if (injected != records.results.end() && injected->second != kIOReturnSuccess)
            return injected->second;
        switch (selector) {
        case kIoctlVersionGet:
            if (arguments->scalarOutputCount < 2)
                return kIOReturnBadArgument;
            arguments->scalarOutput[0] = records.version_word;
            arguments->scalarOutput[1] = records.api_version;
            arguments->scalarOutputCount = 2;
            break;
        case kIoctlBusNotificationsSet: {
            BUS_NOTIFICATION_CALLBACKS callbacks{};
            if (arguments->structureInputSize != sizeof callbacks)
                return kIOReturnBadArgument;
            std::memcpy(&callbacks, arguments->structureInput, sizeof callbacks);
            for (uint32_t n = 0; n < kBusNotificationCount; ++n) {
                // Each registration replaces the previous one entirely: a zero callback switches
                // its event off, and all zeros leave the client unregistered.
                wanted_[n] = callbacks.callback[n] != 0;
                if (wanted_[n]) {
                    setAsyncReference64(references_[n], port_, callbacks.callback[n],
                                        callbacks.refcon);
                    // Added after setAsyncReference64 has filled the reference, and ORed so that
                    // what it put in this word is kept.
                    references_[n][kIOAsyncReservedIndex] |= kIOUCAsync64Flag;
                }
            }
            // Only noted here; the message goes out below, once all references are in place.
            ready_now = records.ready_on_register && registered();
            break;
        }
        case kIoctlBusConfigGet:
            result = answer(arguments, records.config);
            break;
        case kIoctlOpModeGet:
            result = answer(arguments, records.op_mode);
            break;
        case kIoctlDeviceClockGet: {
            uint32_t idx = 0;
            if (arguments->structureInputSize != sizeof idx)
                return kIOReturnBadArgument;
            std::memcpy(&idx, arguments->structureInput, sizeof idx);
            if (idx >= kDeviceSlots)
                return kIOReturnBadArgument;
            result = answer(arguments, records.clocks[idx]);
            break;
        }
        case kIoctlNotificationQuadletsGet:
            result = answer(arguments, records.quadlets);
            // Reading consumes the quadlets: after this copy the next read answers zeros until
            // set_records supplies new ones. The order matters, as records refers to this same
            // object.
            owner_->records_.quadlets = {};
            break;
        default:
            // Setters and the rest: accepted; the test tells from the log what was asked.
            break;
        }
        // Still inside the locked block, because send reads the registration that the mutex
        // guards.
        if (ready_now)
            send(BUS_NOTIFICATION_INTERFACE_READY);
    }
    return result;
}

} // namespace olbin::pal::test
