// The bus manager's debounce: restart requests are counted in any context, and the 200 ms
// watchdog turns a burst of them into one streaming restart two quiet ticks after it saw the
// first. Requests that arrive during the countdown are served by the same restart, which reads
// the requested settings as they are then. The interface-ready word rises only when the restart
// settled the bus; one that asked for another restart leaves it at 0 for that one.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOTimerEventSource.h"
#include "platform/kernel/OSAtomic.h"

using pelm::vorl::BUS_NOTIFICATION_INTERFACE_READY;

void OlbinFirewire::RequestStreamingRestart(bool pokeDaemon) {
    // settle_ticks_left is only read here: the FireWire context may call this while the watchdog
    // counts down on the work loop, and a running countdown already covers the request.
    if (__atomic_load_n(&settle_ticks_left, __ATOMIC_RELAXED) != 0) {
        return;
    }
    OSIncrementAtomic(&restart_requests);
    if (pokeDaemon) {
        poke_daemon = 1;
    }
}

void OlbinFirewire::TimerFired(OSObject* owner, IOTimerEventSource* sender) {
    OlbinFirewire* self = OSDynamicCast(OlbinFirewire, owner);
    if (self == nullptr) {
        return;
    }
    ++self->watchdog_ticks;
    const uint32_t requests = __atomic_load_n(&self->restart_requests, __ATOMIC_ACQUIRE);
    if (requests != self->restart_requests_seen) {
        self->restart_requests_seen = requests;
        self->request_seen_tick = self->watchdog_ticks;
        self->settle_ticks = kNotSettled;
        if (gSAOlbinFirewire != 0) {
            self->StopStreaming(true);
        } else if (self->engine != nullptr) {
            self->engine->beginConfigurationChange();
        }
        const int32_t ticks = self->device_count == 0 ? 0 : kSettleTicks;
        __atomic_store_n(&self->settle_ticks_left, ticks, __ATOMIC_RELAXED);
    } else if (self->settle_ticks_left > 0) {
        const int32_t ticks = self->settle_ticks_left - 1;
        __atomic_store_n(&self->settle_ticks_left, ticks, __ATOMIC_RELAXED);
        if (ticks == 0 &&
            (self->device_count == 0 || self->RestartStreaming() == kRestartSettled)) {
            self->settle_ticks = self->watchdog_ticks - self->request_seen_tick;
            self->SetInterfaceReady(1);
            self->NotifyClientsOfEvent(BUS_NOTIFICATION_INTERFACE_READY);
            if (self->poke_daemon != 0) {
                self->poke_daemon = 0;
                self->TriggerLaunchDaemon();
            }
        }
    } else {
        for (uint32_t i = 0; i < self->recv_stream_count; ++i) {
            OSIncrementAtomic(&self->recv_streams[i].idle_ticks);
        }
    }
    if (sender != nullptr) {
        sender->setTimeoutUS(self->watchdog_period_us);
    }
}
