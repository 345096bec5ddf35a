// The bus manager's device slots and control clients: units are handed over, suspended,
// resumed and removed here, and bus notifications fan out to the connected clients. Everything
// runs on the manager's work loop, reached through the static actions.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudio.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/OlbinFirewireUserClient.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOTimerEventSource.h"
#include "platform/kernel/OSSet.h"

#include <cstring>

using namespace pelm::vorl;

namespace {

IOReturn ResultOf(bool ok) {
    return ok ? kIOReturnSuccess : kIOReturnError;
}

// The slot number travels in the pointer value itself, not behind it: slot 3 arrives as address 3,
// and a null argument means slot 0. It must not be dereferenced.
uint32_t SlotArgument(void* arg) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
}

} // namespace

// Takes the unit in arg0 and, in arg1, the place where StartDev writes the slot number. That place
// stays untouched when the unit is refused before a slot is sought.
IOReturn OlbinFirewire::StartDevAction(OSObject* target, void* arg0, void* arg1, void*, void*) {
    OlbinFirewire* self = OSDynamicCast(OlbinFirewire, target);
    if (self == nullptr) {
        return kIOReturnError;
    }
    return ResultOf(
        self->StartDev(static_cast<OlbinFirewireAudio*>(arg0), static_cast<uint32_t*>(arg1)));
}

IOReturn OlbinFirewire::SuspendDevAction(OSObject* target, void* arg0, void*, void*, void*) {
    OlbinFirewire* self = OSDynamicCast(OlbinFirewire, target);
    return self == nullptr ? kIOReturnError : ResultOf(self->SuspendDev(SlotArgument(arg0)));
}

IOReturn OlbinFirewire::ResumeDevAction(OSObject* target, void* arg0, void*, void*, void*) {
    OlbinFirewire* self = OSDynamicCast(OlbinFirewire, target);
    return self == nullptr ? kIOReturnError : ResultOf(self->ResumeDev(SlotArgument(arg0)));
}

IOReturn OlbinFirewire::RemoveDevAction(OSObject* target, void* arg0, void*, void*, void*) {
    OlbinFirewire* self = OSDynamicCast(OlbinFirewire, target);
    return self == nullptr ? kIOReturnError : ResultOf(self->RemoveDev(SlotArgument(arg0)));
}

IOReturn OlbinFirewire::AddUserClientAction(OSObject* target, void* arg0, void*, void*, void*) {
    OlbinFirewire* self = OSDynamicCast(OlbinFirewire, target);
    return self == nullptr
               ? kIOReturnError
               : ResultOf(self->AddUserClient(static_cast<OlbinFirewireUserClient*>(arg0)));
}

IOReturn OlbinFirewire::RemoveUserClientAction(OSObject* target, void* arg0, void*, void*, void*) {
    OlbinFirewire* self = OSDynamicCast(OlbinFirewire, target);
    return self == nullptr
               ? kIOReturnError
               : ResultOf(self->RemoveUserClient(static_cast<OlbinFirewireUserClient*>(arg0)));
}

// Puts a unit into the first free slot and asks for a restart. The device's registers are not read
// here: RunRestart populates the slot later, so until then the record holds only what the unit
// object itself knows.
bool OlbinFirewire::StartDev(OlbinFirewireAudio* unit, uint32_t* slot) {
    if (unit == nullptr || unit->FireWireUnit() == nullptr) {
        IOLog("OlbinFirewire::StartDev: no FireWire unit\n");
        return false;
    }
    if (device_count != 0) {
        StopStreaming(true);
    }
    uint32_t index = kNoSlot;
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        if (slots[i].unit == nullptr) {
            index = i;
            break;
        }
    }
    // Written before the check for a full table, so the caller receives kNoSlot in that case.
    if (slot != nullptr) {
        *slot = index;
    }
    if (index == kNoSlot) {
        IOLog("OlbinFirewire::StartDev: no free slot for guid:%llx\n",
              static_cast<unsigned long long>(unit->GUID()));
        return false;
    }

    retain(); // one reference per occupied slot, dropped by RemoveDev
    VORL_DEVICE_STRUCT& s = slots[index];
    std::memset(&s, 0, sizeof(s));
    s.unit = unit;
    s.owner = this;
    s.state = DEVICE_STATE_NORMAL;
    // The clearing above left 0, which could pass for a real generation; this marks a slot that
    // has not been populated yet.
    s.generation = kNoGeneration;
    s.guid64 = unit->GUID();
    s.bus_controller_id = unit->BusControllerId();
    slot_removed[index] = 0;
    slot_suspended[index] = 0;
    // These counters lie outside the slot record, so the memset does not reach them. Left
    // standing, a stream_enable count above kStreamEnableRetries would make the next restart put
    // the new unit in the error state at once.
    clock_write_failures[index] = 0;
    stream_enable_failures[index] = 0;

    ++device_count;
    // The count already includes this unit. Above 1, the bus has an engine and a running watchdog
    // and only needs reconfiguring; at 1, the manager takes its names from the unit, creates the
    // engine and arms the watchdog.
    if (device_count > 1) {
        SetInterfaceReady(0);
        RequestStreamingRestart(false);
    } else {
        master_slot = index;
        std::strncpy(device_name, unit->ProductName(), kDeviceNameBytes - 1);
        device_name[kDeviceNameBytes - 1] = '\0';
        setDeviceName(unit->ProductName());
        setDeviceShortName(unit->ShortName());
        setManufacturerName(unit->Manufacturer());
        createAudioEngine();
        RequestStreamingRestart(false);
        watchdog_timer->setTimeoutUS(watchdog_period_us);
    }
    // RunRestart turns this count into a single arrival notification and zeroes it, so three units
    // started before one restart are announced together.
    ++devices_started;
    return true;
}

bool OlbinFirewire::SuspendDev(uint32_t slot) {
    if (slot >= kMaxDeviceSlots) {
        return false;
    }
    // Repeated resets of the same slot stop streaming once at most, while clients are notified of
    // each one. As long as the flag is set, RunRestart skips the slot's population and, if the
    // slot is active, asks for another try.
    if (slot_suspended[slot] == 0) {
        slot_suspended[slot] = 1;
        if (gSAOlbinFirewire != 0) {
            StopStreaming(false);
        }
    }
    NotifyClientsOfEvent(BUS_NOTIFICATION_BUS_RESET);
    return true;
}

bool OlbinFirewire::ResumeDev(uint32_t slot) {
    if (slot >= kMaxDeviceSlots) {
        return false;
    }
    // A resume without a preceding suspend changes nothing and still counts as success.
    if (slot_suspended[slot] != 0) {
        slot_suspended[slot] = 0;
        RequestStreamingRestart(false);
        SetInterfaceReady(0);
        NotifyClientsOfEvent(BUS_NOTIFICATION_ARRIVAL);
    }
    return true;
}

bool OlbinFirewire::RemoveDev(uint32_t slot) {
    if (slot >= kMaxDeviceSlots || slots[slot].unit == nullptr) {
        return false;
    }
    slot_removed[slot] = 1;
    // Needs the slot's record, so it has to come before the memset that wipes it.
    RelinquishOwnership(&slots[slot]);
    StopStreaming(false);
    // Clearing `unit` is what frees the slot for StartDev. The state is written afterwards because
    // the memset would erase it.
    std::memset(&slots[slot], 0, sizeof(slots[slot]));
    slots[slot].state = DEVICE_STATE_REMOVED;

    --device_count;
    SetInterfaceReady(0);
    NotifyClientsOfEvent(BUS_NOTIFICATION_REMOVAL);
    // With devices left, the requested restart rebuilds the streams and settles the bus. After the
    // last one the timers are cancelled and no restart follows, so the other branch has to finish
    // the work itself, including the ready word.
    if (device_count != 0) {
        RequestStreamingRestart(false);
    } else {
        watchdog_timer->cancelTimeout();
        notification_timer->cancelTimeout();
        if (engine != nullptr) {
            // Stopping the streams began a configuration change that the engine's rebuild in
            // StartAllStreams normally closes. No rebuild comes here, so it is closed before the
            // engine is deactivated.
            engine->completeConfigurationChange();
            if (engine_was_running != 0) {
                engine->resumeAudioEngine();
            }
            deactivateAllAudioEngines();
            // RunRestart creates an engine only when this pointer is null; a stale one would be
            // used after its deactivation.
            engine = nullptr;
        }
        SetInterfaceReady(1);
        NotifyClientsOfEvent(BUS_NOTIFICATION_INTERFACE_READY);
    }
    // Kept last because it may drop the final reference: no member may be touched after it.
    release(); // the slot's reference taken by StartDev
    return true;
}

bool OlbinFirewire::AddUserClient(OlbinFirewireUserClient* client) {
    return client != nullptr && user_clients != nullptr && user_clients->setObject(client);
}

// Answers true even for a client that was not in the set, so a repeated removal does no harm.
bool OlbinFirewire::RemoveUserClient(OlbinFirewireUserClient* client) {
    if (client != nullptr && user_clients != nullptr) {
        user_clients->removeObject(client);
    }
    return true;
}

void OlbinFirewire::SendToUserClients(void (*send)(OlbinFirewireUserClient& client, void* context),
                                      void* context) {
    if (user_clients == nullptr) {
        return;
    }
    // The snapshot holds a reference on every member, so a client that closes during its
    // notification stays valid until the loop is done with it.
    uint32_t sent = 0;
    for (OSObject* member : user_clients->copyIterationSnapshot()) {
        OlbinFirewireUserClient* client = OSDynamicCast(OlbinFirewireUserClient, member);
        if (client != nullptr && sent < kMaxUserClients) {
            send(*client, context);
            ++sent;
        }
        // Stands outside the test so that the snapshot's reference is also dropped for members
        // that were not sent to, such as those beyond kMaxUserClients.
        member->release();
    }
}

// The lambda captures nothing, as a plain function pointer requires, so the event goes through
// `context`. Its address stays valid because the sending ends before this method returns.
void OlbinFirewire::NotifyClientsOfEvent(BUS_NOTIFICATION event) {
    SendToUserClients(
        [](OlbinFirewireUserClient& client, void* context) {
            client.SendEventNotification(*static_cast<BUS_NOTIFICATION*>(context));
        },
        &event);
}
