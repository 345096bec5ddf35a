// The clock settlement of a streaming restart: the master is chosen, devices on another
// FireWire controller are dropped, the requested rate and source are fitted to what the master
// supports, the master's clock-source names are taken over, the clock selection is written to
// every active device, and the devices' confirmations and the master's lock are awaited.
//
// Work loop only, inside RestartStreaming with streaming stopped. The two counters
// gNATWFOlbinFirewire and gMLNROlbinFirewire are set here before the writes that cause the
// notifications; the notification callback (FireWire context) then changes them atomically and
// this file only reads them.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudio.h"
#include "kext/VorlUptime.h"
#include "kext/VorlUtils.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/KernelAssert.h"

#include <algorithm>

using namespace pelm::vorl;
using namespace vorl_regs;

namespace {

// Sources a master may offer: 0..7 and 12. ARX 1..4 (8..11) follow the host's streams and are
// what the other devices run on.
constexpr uint32_t kClockSourceMask = 0x10FF;
constexpr uint64_t kNanosPerMs = 1000000;

bool MaskHasBit(uint32_t mask, uint32_t bit) {
    return bit < 32 && (mask & (1u << bit)) != 0;
}

uint32_t GlobalBase(const VORL_DEVICE_STRUCT& slot) {
    return slot.section_table[kGlobalOffset] * 4;
}

} // namespace

bool OlbinFirewire::AnyActive() const {
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        if (IsActive(i)) {
            return true;
        }
    }
    return false;
}

void OlbinFirewire::DropDevicesOnOtherControllers() {
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        if (IsActive(i) && slots[i].bus_controller_id != master_bus_controller_id) {
            IOLog("OlbinFirewire::RestartStreaming: guid:%llx is on controller %llx, the master "
                  "on %llx\n",
                  static_cast<unsigned long long>(slots[i].guid64),
                  static_cast<unsigned long long>(slots[i].bus_controller_id),
                  static_cast<unsigned long long>(master_bus_controller_id));
            slots[i].state = DEVICE_STATE_ERROR;
            RelinquishOwnership(&slots[i]);
        }
    }
}

void OlbinFirewire::FitClockToMaster(VORL_CLOCK_PLAN* plan) {
    const uint32_t caps = slots[master_slot].global.clock_sync_caps;
    clock_caps = caps & kClockCapsRateMask;
    sync_caps = (caps >> kClockCapsSourceShift) & kClockSourceMask;

    if (!MaskHasBit(clock_caps, current_clock)) {
        // The lowest supported rate from 44.1 kHz up; 32 kHz only when it is all the master
        // has. A master that names no rate at all is driven at 44.1 kHz and not waited for.
        uint32_t index = kNoIndex;
        for (uint32_t i = CLOCK_44100; i < kClockRateCount && index == kNoIndex; ++i) {
            if (MaskHasBit(clock_caps, i)) {
                index = i;
            }
        }
        if (index == kNoIndex && MaskHasBit(clock_caps, CLOCK_32000)) {
            index = CLOCK_32000;
        }
        if (index != kNoIndex) {
            plan->wait_for_lock = true;
        } else {
            index = CLOCK_44100;
        }
        requested_clock = index;
        current_clock = index;
        requested_rate = SampleIndexToSampleRate(index);
        current_rate = requested_rate;
        plan->adjusted = true;
    }

    if (!MaskHasBit(sync_caps, requested_sync)) {
        uint32_t source = kNoIndex;
        for (uint32_t i = kSyncCount; i > 0 && source == kNoIndex; --i) {
            if (MaskHasBit(sync_caps, i - 1)) {
                source = i - 1;
            }
        }
        if (source != kNoIndex) {
            plan->wait_for_lock = true;
        } else {
            source = SYNC_INTERNAL;
        }
        requested_sync = source;
        current_sync = source;
        plan->adjusted = true;
    }
}

void OlbinFirewire::CopyClockSourceNames(const char* names) {
    // Names end with a backslash; every other byte, NUL included, belongs to the current name.
    // A name is cut at kSyncNameBytes - 1 characters and always terminated, also when the list
    // ends without its backslash. Buffers the list does not reach keep their names.
    uint32_t name = 0;
    uint32_t length = 0;
    bool open = false;
    for (uint32_t i = 0; i < kClockSourceNamesBytes && name < kSyncCount; ++i) {
        if (names[i] == '\\') {
            sync_names[name][length] = '\0';
            ++name;
            length = 0;
            open = false;
        } else {
            if (length < ::kSyncNameBytes - 1) {
                sync_names[name][length++] = names[i];
            }
            open = true;
        }
    }
    if (open) {
        sync_names[name][length] = '\0';
    }
}

bool OlbinFirewire::WriteClockSettings(VORL_CLOCK_PLAN* plan, uint32_t* failedSlot) {
    const uint32_t rateBits = (current_clock << kClockSettingRateShift) & 0xFFFF;
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        if (!IsActive(i)) {
            continue;
        }
        // The master runs on the chosen source; every other device follows the host's stream.
        const uint32_t value = rateBits | (i == master_slot ? (current_sync & 0xFF) : SYNC_ARX_1);
        if (i == master_slot && value != last_clock_setting[i]) {
            plan->wait_for_lock = true;
        }
        VORL_DEVICE_STRUCT& slot = slots[i];
        if (!slot.unit->AsyncWrite(sizeof(value), &value, kDeviceSpaceHi,
                                   kDeviceSpaceLo + GlobalBase(slot) + kClockSettingOffset)) {
            *failedSlot = i;
            return false;
        }
        last_clock_setting[i] = value;
        clock_write_failures[i] = 0;
    }
    return true;
}

void OlbinFirewire::WaitForClockConfirmations() {
    for (uint32_t n = 0; n < kClockAcceptTimeoutMs / kClockAcceptPollMs &&
                         __atomic_load_n(&gNATWFOlbinFirewire, __ATOMIC_ACQUIRE) != 0;
         ++n) {
        IOSleep(kClockAcceptPollMs);
    }
    const uint32_t missing = __atomic_load_n(&gNATWFOlbinFirewire, __ATOMIC_ACQUIRE);
    if (missing != 0) {
        IOLog("OlbinFirewire::RestartStreaming: %u devices did not confirm the clock within %u "
              "ms\n",
              missing, kClockAcceptTimeoutMs);
    }
}

VORL_CLOCK_OUTCOME OlbinFirewire::SettleClock(VORL_CLOCK_PLAN* plan) {
    // A pass ends in a retry, in success, or with one device given up on; every pass but the
    // last has one active device fewer, so at most kMaxDeviceSlots passes give up on one.
    for (uint32_t pass = 0; pass <= kMaxDeviceSlots; ++pass) {
        if (!AnyActive()) {
            return kClockNoDevice;
        }
        if (ChooseMaster()) {
            plan->adjusted = true;
        }
        DropDevicesOnOtherControllers();
        FitClockToMaster(plan);
        CopyClockSourceNames(slots[master_slot].global.clock_source_names);

        uint32_t active = 0;
        for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
            active += IsActive(i) ? 1 : 0;
        }
        __atomic_store_n(&gNATWFOlbinFirewire, active, __ATOMIC_RELEASE);
        __atomic_store_n(&gMLNROlbinFirewire, 0, __ATOMIC_RELEASE);

        uint32_t failed = kNoSlot;
        if (WriteClockSettings(plan, &failed)) {
            WaitForClockConfirmations();
            return kClockApplied;
        }
        // The devices already written keep the new setting. A device whose writes keep failing
        // would otherwise restart the bus for good.
        const uint32_t failures = ++clock_write_failures[failed];
        IOLog("OlbinFirewire::RestartStreaming: clock_setting of guid:%llx not written (%u)\n",
              static_cast<unsigned long long>(slots[failed].guid64), failures);
        if (failures <= kClockWriteRetries) {
            RequestStreamingRestart(false);
            return kClockRetry;
        }
        slots[failed].state = DEVICE_STATE_ERROR;
    }
    OLBIN_KERNEL_CHECK(false, "SettleClock: more passes than devices");
    return kClockNoDevice;
}

bool OlbinFirewire::WaitForMasterLock() {
    // gMLNROlbinFirewire counts the master's lock notifications from 0 (set before the clock
    // writes), so any notification since then, even one that came during the confirmation
    // wait, makes the first look read lock_status.
    VORL_DEVICE_STRUCT& master = slots[master_slot];
    uint32_t seen = 0;
    const uint64_t deadline = UptimeNs() + uint64_t{kLockTimeoutMs} * kNanosPerMs;
    for (uint32_t look = 0; look <= kLockTimeoutMs / kLockPollMs; ++look) {
        const uint64_t now = UptimeNs();
        if (now >= deadline) {
            break;
        }
        const uint64_t leftMs = (deadline - now + kNanosPerMs - 1) / kNanosPerMs;
        IOSleep(static_cast<unsigned>(std::min<uint64_t>(kLockPollMs, leftMs)));
        const uint32_t count = __atomic_load_n(&gMLNROlbinFirewire, __ATOMIC_ACQUIRE);
        if (count == seen) {
            continue;
        }
        seen = count;
        uint32_t lock = 0;
        if (master.unit != nullptr &&
            master.unit->AsyncRead(sizeof(lock), &lock, kDeviceSpaceHi,
                                   kDeviceSpaceLo + GlobalBase(master) + kLockStatusOffset) &&
            (lock & 1) != 0) {
            return true;
        }
    }
    IOLog("OlbinFirewire::RestartStreaming: master guid:%llx not locked within %u ms\n",
          static_cast<unsigned long long>(master.guid64), kLockTimeoutMs);
    return false;
}
