// The control user client's life cycle (joining and leaving the manager's client set), its
// notification port, the bus and MIDI notifications it completes, the device notification bits
// it accumulates and the shared memory it hands out.
#include "kext/OlbinFirewireUserClient.h"

#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireUserClientTrace.h"
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/OSAtomic.h"
#include "platform/kernel/OSSet.h"

#include <cstring>

using namespace pelm::vorl;

// Ties one user connection to the bus manager and delivers its notifications. start joins the
// manager's client set through the work loop; clientClose leaves it the same way and only then
// drops the manager pointer. The port has to be registered before any callback, because
// MakeReference copies notify_port into each reference it builds. The two send methods later
// complete those references while bus_wanted or midi_event is set. Device bits take a separate
// path: they gather in quadlets until a fetch empties them.
OSDefineMetaClassAndStructors(OlbinFirewireUserClient, IOUserClient)

    bool OlbinFirewireUserClient::initWithTask(task_t owningTask, void* securityID, UInt32 type) {
    // The null test comes first, so the base class is not initialised for a connection without an
    // owning task.
    if (owningTask == nullptr || !IOUserClient::initWithTask(owningTask, securityID, type)) {
        return false;
    }
    task = owningTask;
    manager = nullptr;
    std::memset(quadlets, 0, sizeof(quadlets));
    notify_port = MACH_PORT_NULL;
    // The senders test this flag, not the value of notify_port, to decide whether there is a port
    // to send to.
    port_registered = 0;
    silenced = 0;
    std::memset(bus_refs, 0, sizeof(bus_refs));
    std::memset(bus_wanted, 0, sizeof(bus_wanted));
    std::memset(midi_ref, 0, sizeof(midi_ref));
    midi_event = 0;
    return true;
}

bool OlbinFirewireUserClient::start(IOService* provider) {
    if (!IOUserClient::start(provider)) {
        return false;
    }
    // Without a manager the client still starts; every selector then answers
    // kIOReturnNotAttached.
    manager = OSDynamicCast(OlbinFirewire, provider);
    if (manager != nullptr) {
        // The client set is changed on the work loop, where UpdateMidiClientRegistered also walks
        // it.
        manager->getWorkLoop()->runAction(&OlbinFirewire::AddUserClientAction, manager, this);
    }
    std::memset(bus_wanted, 0, sizeof(bus_wanted));
    midi_event = 0;
    return true;
}

// There is nothing of its own to release: start stores the manager without retaining it.
void OlbinFirewireUserClient::free() {
    IOUserClient::free();
}

IOReturn OlbinFirewireUserClient::CloseAction(OSObject* target, void* arg0, void*, void*, void*) {
    OlbinFirewire* bus = OSDynamicCast(OlbinFirewire, target);
    auto* client = static_cast<OlbinFirewireUserClient*>(arg0);
    if (bus == nullptr || client == nullptr) {
        return kIOReturnBadArgument;
    }
    bus->RemoveUserClient(client);
    // From here SendMIDIDataReceivedNotification sends nothing for this client. It is cleared
    // before the recount below, so this client cannot keep the manager's flag on.
    client->midi_event = 0;
    UpdateMidiClientRegistered(bus);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::clientClose() {
    task = nullptr;
    OlbinFirewire* bus = manager;
    if (bus != nullptr) {
        // Leaving the set and recomputing the MIDI flag happen in one gated step, so no MIDI
        // notification decision sees the client half gone.
        bus->getWorkLoop()->runAction(&OlbinFirewireUserClient::CloseAction, bus, this);
    }
    // Cleared only after the gated step, which needs the manager. Handlers that run later find
    // null and answer kIOReturnNotOpen, and a second close skips the gated step.
    manager = nullptr;
    terminate();
    return kIOReturnSuccess;
}

// Recounts from scratch instead of adjusting a counter. With clients A and B both wanting MIDI,
// closing A still finds B and leaves the flag at 1; closing B as well gives 0.
void OlbinFirewireUserClient::UpdateMidiClientRegistered(OlbinFirewire* bus) {
    if (bus == nullptr || bus->user_clients == nullptr) {
        return;
    }
    uint8_t wanted = 0;
    for (OSObject* member : bus->user_clients->copyIterationSnapshot()) {
        OlbinFirewireUserClient* client = OSDynamicCast(OlbinFirewireUserClient, member);
        if (client != nullptr && client->WantsMidiEvent()) {
            wanted = 1;
        }
        // Every member of the snapshot carries a reference, so the release stands outside the test
        // and the loop does not stop at the first match; a break would leak the rest.
        member->release();
    }
    // Stored once, after the walk, so a reader on another thread does not see a passing 0 while a
    // client still wants MIDI.
    bus->midi_client_registered = wanted;
}

IOReturn OlbinFirewireUserClient::registerNotificationPort(mach_port_t port, UInt32,
                                                           io_user_reference_t) {
    notify_port = port;
    port_registered = 1;
    return kIOReturnSuccess;
}

// The overload for a 32-bit refcon. Both ignore type and refcon, since each callback brings its
// own refcon, and must stay alike.
IOReturn OlbinFirewireUserClient::registerNotificationPort(mach_port_t port, UInt32, UInt32) {
    notify_port = port;
    port_registered = 1;
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireUserClient::clientMemoryForType(UInt32 type, IOOptionBits*,
                                                      IOMemoryDescriptor** memory) {
    if (memory == nullptr) {
        return kIOReturnBadArgument;
    }
    OlbinFirewire* bus = manager;
    if (bus == nullptr) {
        return kIOReturnNoMemory;
    }
    IOBufferMemoryDescriptor* area = nullptr;
    switch (type) {
    case ioctl::kIoctlMemoryMIDIBuffers:
        area = bus->MidiAreaMemory();
        break;
    case ioctl::kIoctlMemoryInterfaceReady:
        // Made with direction kIODirectionOut, so the platform hands it out read-only.
        area = bus->InterfaceReadyMemory();
        break;
    default:
        return kIOReturnNoMemory;
    }
    if (area == nullptr) {
        return kIOReturnNoMemory;
    }
    area->retain(); // the caller's reference
    *memory = area;
    return kIOReturnSuccess;
}

void OlbinFirewireUserClient::MakeReference(OSAsyncReference64 reference, uint64_t callback,
                                            uint64_t refcon, uint64_t pointerBits) const {
    // This call rewrites the reserved word with the port, so the 64-bit flag has to be ORed in
    // afterwards or it would be lost.
    setAsyncReference64(reference, notify_port, callback, refcon);
    if (pointerBits == ioctl::kPointerBits64) {
        reference[kIOAsyncReservedIndex] |= kIOUCAsync64Flag;
    }
}

void OlbinFirewireUserClient::SendEventNotification(BUS_NOTIFICATION event) {
    if (silenced != 0) {
        return;
    }
    if (port_registered == 0) {
        UserClientTrace(kUserClientTraceUnexpected, kTraceIdNoNotificationPort, event);
        return;
    }
    // Must precede the bus_wanted and bus_refs lookups, which use event as their index.
    if (event >= kBusNotificationCount) {
        UserClientTrace(kUserClientTraceUnexpected, kTraceIdUnknownNotification, event);
        return;
    }
    if (bus_wanted[event] == 0) {
        // A client that registered only for MIDI is expected to lack bus callbacks, so its case is
        // not traced.
        if (midi_event == 0) {
            UserClientTrace(kUserClientTraceUnexpected, kTraceIdNotificationNotWanted, event);
        }
        return;
    }
    const IOReturn result = sendAsyncResult64(bus_refs[event], kIOReturnSuccess, nullptr, 0);
    if (result != kIOReturnSuccess) {
        UserClientTrace(kUserClientTraceFailure, kTraceIdNotificationLost, event,
                        static_cast<uint32_t>(result));
    }
}

// Does not look at silenced: selector 23 stops bus notifications only, and MIDI goes on until
// midi_event is cleared.
void OlbinFirewireUserClient::SendMIDIDataReceivedNotification() {
    if (port_registered == 0) {
        if (QLM_RltEnabled(kUserClientTraceMidi | kUserClientTraceUnexpected)) {
            QLM_RltMsg(kUserClientTraceMidi | kUserClientTraceUnexpected, kTraceIdMidiWithoutPort,
                       0, 0, 0, 0);
        }
        return;
    }
    if (midi_event == 0) {
        return;
    }
    sendAsyncResult64(midi_ref, kIOReturnSuccess, nullptr, 0);
}

void OlbinFirewireUserClient::AddNotificationBits(uint32_t slot, uint32_t bits) {
    if (slot < kDeviceSlots) {
        // Bits add up until they are fetched: 0x1 followed by 0x4 leaves 0x5, while the same bit
        // set twice shows once.
        OSBitOrAtomic(bits, &quadlets[slot]);
    }
}

void OlbinFirewireUserClient::FetchNotificationQuadlets(uint32_t out[kDeviceSlots]) {
    for (uint32_t i = 0; i < kDeviceSlots; ++i) {
        // Reading and clearing in one exchange means a bit ORed in at the same moment lands either
        // in this result or in the next fetch. The quadlets are taken one after another, so
        // together they are not a single snapshot.
        out[i] = OSExchangeAtomic(0, &quadlets[i]);
    }
}
