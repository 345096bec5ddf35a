// The streaming restart: one full reconfiguration after every bus change, run by the watchdog
// on the work loop with streaming stopped. It reads every device again (population and claim),
// orders the devices, chooses the clock master, settles the clock, re-reads the stream
// sections and rebuilds the streams and the engine.
//
// The clock settlement lives in OlbinFirewireClock.cpp, the streams and StopStreaming with the
// isochronous layer (VorlInterfaceStreams.cpp, VorlStreamLifecycle.cpp).
//
// Every restart ends settled or asks for another one (RestartStreaming's outcome): a device in
// a bus reset, a failed clock write (at most kClockWriteRetries times per device) and a failed
// stream_enable write (at most kStreamEnableRetries times) ask again; a bus without a usable
// device settles without streams.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudio.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "platform/kernel/IOLib.h"

using namespace pelm::vorl;
using namespace vorl_regs;

namespace {

struct IsochGeometry {
    uint32_t packets_per_group;
    uint32_t input_offset;
    uint32_t output_offset;
};

IsochGeometry GeometryOfMode(uint32_t mode) {
    switch (mode) {
    case OP_MODE_LOWEST_LATENCY:
        return {10, 14, 2};
    case OP_MODE_SAFE_1:
        return {14, 18, 10};
    case OP_MODE_SAFE_2:
        return {14, 20, 14};
    default:
        return {12, 16, 6};
    }
}

} // namespace

void OlbinFirewire::UpdateIsochBufferParams() {
    const uint32_t groups = requested_rate <= 48000 ? 160 : requested_rate <= 96000 ? 80 : 40;
    IsochGeometry geometry = GeometryOfMode(op_mode);
    const uint32_t extra = requested_rate >= 176400 ? 4 : requested_rate >= 88200 ? 2 : 0;
    requested_send_groups = groups;
    requested_recv_groups = groups;
    requested_send_packets_per_group = geometry.packets_per_group;
    requested_recv_packets_per_group = geometry.packets_per_group;
    engine_input_offset = geometry.input_offset + extra;
    engine_output_offset = geometry.output_offset + extra;
}

void OlbinFirewire::AdoptRequestedStreaming() {
    UpdateIsochBufferParams();
    current_send_groups = requested_send_groups;
    current_send_packets_per_group = requested_send_packets_per_group;
    current_recv_groups = requested_recv_groups;
    current_recv_packets_per_group = requested_recv_packets_per_group;
    current_sync = requested_sync;
    current_clock = requested_clock;
    current_rate = requested_rate;
    current_master = requested_master;
}

bool OlbinFirewire::IsActive(uint32_t index) const {
    return index < kMaxDeviceSlots && slots[index].unit != nullptr &&
           slots[index].state == DEVICE_STATE_NORMAL;
}

void OlbinFirewire::OrderSlots() {
    auto key = [this](uint32_t index) {
        const VORL_DEVICE_STRUCT& s = slots[index];
        const uint64_t guid = s.unit == nullptr ? kNoGuid64 : s.guid64;
        return std::pair<uint32_t, uint64_t>(s.global.sort_order, guid);
    };
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        slot_order[i] = i;
    }
    for (uint32_t pass = kMaxDeviceSlots - 1; pass > 0; --pass) {
        bool swapped = false;
        for (uint32_t i = 0; i < pass; ++i) {
            if (key(slot_order[i + 1]) < key(slot_order[i])) {
                std::swap(slot_order[i], slot_order[i + 1]);
                swapped = true;
            }
        }
        if (!swapped) {
            break;
        }
    }
}

bool OlbinFirewire::ChooseMaster() {
    uint32_t master = kNoSlot;
    for (uint32_t i = 0; i < kMaxDeviceSlots && master == kNoSlot; ++i) {
        if (IsActive(i) && slots[i].guid64 == current_master) {
            master = i;
        }
    }
    bool adjusted = false;
    if (master == kNoSlot) {
        for (uint32_t i = 0; i < kMaxDeviceSlots && master == kNoSlot; ++i) {
            if (IsActive(i)) {
                master = i;
            }
        }
        adjusted = true;
        if (master == kNoSlot) {
            // No device can be the master: the choice stays as it was, so that nothing indexes
            // the slots with "no slot".
            return adjusted;
        }
        // A selected master that is merely absent stays selected.
        if (current_master == kNoGuid64) {
            requested_master = slots[master].guid64;
            current_master = slots[master].guid64;
        }
    }
    master_slot = master;
    master_bus_controller_id = slots[master].bus_controller_id;
    return adjusted;
}

bool OlbinFirewire::StartAllStreams() {
    AllocateStreams();
    const bool started = StartStreams();
    // The engine's rebuild closes the configuration change that stopping began.
    if (engine != nullptr) {
        engine->CreateStreams();
    }
    return started;
}

VORL_RESTART_OUTCOME OlbinFirewire::RestartStreaming() {
    __atomic_store_n(&restart_in_progress, 1, __ATOMIC_RELAXED);
    ++restart_count;
    const VORL_RESTART_OUTCOME outcome = RunRestart();
    // Cleared whatever the outcome: while it is set, the devices' stream changes are ignored.
    __atomic_store_n(&restart_in_progress, 0, __ATOMIC_RELAXED);
    return outcome;
}

VORL_RESTART_OUTCOME OlbinFirewire::RunRestart() {
    IOLog("OlbinFirewire::RestartStreaming (sr %d, clksrc %d, opmode %d)\n",
          static_cast<int>(requested_rate), static_cast<int>(requested_sync),
          static_cast<int>(op_mode));

    AdoptRequestedStreaming();

    if (engine == nullptr) {
        createAudioEngine();
    }
    ClearStreamTables();

    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        if (slots[i].unit != nullptr && slot_suspended[i] == 0) {
            PopulateGlobalDeviceStruct(&slots[i]);
        }
    }

    // A device still in a bus reset: try again after the next debounce; its resume requests a
    // restart too.
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        if (IsActive(i) && slot_suspended[i] != 0) {
            RequestStreamingRestart(false);
            return kRestartRetry;
        }
    }

    // No usable device (every one owned elsewhere, disabled or in error) settles the bus
    // without streams: nothing would change by trying again until the bus changes.
    // A device that refused stream_enable too often stays out until it is taken into its slot
    // again; the restart that gave it up asked for this one to stream without it.
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        if (IsActive(i) && stream_enable_failures[i] > kStreamEnableRetries) {
            IOLog("OlbinFirewire::RestartStreaming: guid:%llx left out, stream_enable not "
                  "written %u times\n",
                  static_cast<unsigned long long>(slots[i].guid64), stream_enable_failures[i]);
            slots[i].state = DEVICE_STATE_ERROR;
        }
    }

    VORL_CLOCK_PLAN plan{};
    OrderSlots();
    // The master is one of the devices usable after population: a master whose stream sections
    // cannot be read (state 6) would keep a reference that never locks. The clock is settled
    // again with another master; each pass has one device fewer.
    while (AnyActive()) {
        const VORL_CLOCK_OUTCOME clock = SettleClock(&plan);
        if (clock == kClockRetry) {
            return kRestartRetry;
        }
        if (clock != kClockApplied) {
            break;
        }
        for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
            if (IsActive(i)) {
                PopulateDeviceStruct(&slots[i]);
            }
        }
        if (!IsActive(master_slot)) {
            IOLog("OlbinFirewire::RestartStreaming: master guid:%llx not usable, choosing "
                  "another\n",
                  static_cast<unsigned long long>(slots[master_slot].guid64));
            continue;
        }
        master_input_latency = slots[master_slot].global.input_latency;
        master_output_latency = slots[master_slot].global.output_latency;
        if (plan.wait_for_lock) {
            WaitForMasterLock();
        }
        break;
    }
    if (!StartAllStreams()) {
        return kRestartRetry;
    }

    if (devices_started != 0) {
        devices_started = 0;
        NotifyClientsOfEvent(BUS_NOTIFICATION_ARRIVAL);
    }
    if (plan.adjusted) {
        NotifyClientsOfEvent(BUS_NOTIFICATION_CONFIG);
    }
    return kRestartSettled;
}
