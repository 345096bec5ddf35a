// The bus manager's bus-wide control operations that are not clock setters: the streaming
// error counters, the latency a client adds to the engine's, and the driver's settings, which it
// keeps only in memory and hands out and takes back whole. Work loop only (through the control
// user client).
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "platform/kernel/OSAtomic.h"
#include "shared/selectors.h"

#include <cstring>

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

namespace {

bool MaskHasBit(uint32_t mask, uint32_t bit) {
    return bit < 32 && (mask & (1u << bit)) != 0;
}

} // namespace

void OlbinFirewire::GetAudioErrorCount(BUS_ERROR* out) {
    if (out == nullptr) {
        return;
    }
    std::memset(out, 0, sizeof(*out));
    out->rx_errors = rx_errors;
    out->tx_errors = tx_errors;
    out->sequence_errors = sequence_errors;
}

void OlbinFirewire::ClearAudioErrorCount() {
    rx_errors = 0;
    tx_errors = 0;
    sequence_errors = 0;
}

IOReturn OlbinFirewire::AddToReportedLatency(uint32_t inputFrames, uint32_t outputFrames) {
    // The pair replaces the previous one; it does not accumulate.
    if (inputFrames != reported_latency_input || outputFrames != reported_latency_output) {
        reported_latency_input = inputFrames;
        reported_latency_output = outputFrames;
        if (engine != nullptr) {
            engine->UpdateReportedLatency();
        }
    }
    return kIOReturnSuccess;
}

IOReturn OlbinFirewire::GetAndClearDriverSettingsFlag(uint32_t* out) {
    if (out == nullptr) {
        return kIOReturnBadArgument;
    }
    *out = OSExchangeAtomic(0, &settings_needed);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewire::GetDriverSettings(DRIVER_RESTORE_SETTINGS* out) {
    if (out == nullptr) {
        return kIOReturnBadArgument;
    }
    std::memset(out, 0, sizeof(*out));
    out->version = ioctl::kIoctlAPIVersion;
    out->op_mode = op_mode;
    out->master_guid64 = current_master;
    out->sync = current_sync;
    out->clock = current_clock;
    out->nicknames = nickname_table;
    out->disabled = disabled_devices;
    return kIOReturnSuccess;
}

IOReturn OlbinFirewire::RestoreDriverSettings(const DRIVER_RESTORE_SETTINGS* in) {
    if (in == nullptr || in->version != ioctl::kIoctlAPIVersion) {
        return kIOReturnBadArgument;
    }
    bool changed = false;
    if (in->op_mode < kOpModeCount && in->op_mode != op_mode) {
        op_mode = in->op_mode;
        changed = true;
    }
    // Values the current master does not support keep the requested ones; the rest still apply.
    if (MaskHasBit(sync_caps, in->sync) && in->sync < kSyncCount && in->sync != requested_sync) {
        requested_sync = in->sync;
        changed = true;
    }
    if (MaskHasBit(clock_caps, in->clock) && in->clock < kClockRateCount &&
        in->clock != requested_clock) {
        requested_clock = in->clock;
        requested_rate = kClockRatesHz[in->clock];
        changed = true;
    }
    if (in->master_guid64 != requested_master) {
        requested_master = in->master_guid64;
        changed = true;
    }
    // The table comes from a client: every name is cut to fit its entry and terminated.
    nickname_table = in->nicknames;
    for (NICKNAME_TABLE_ENTRY& entry : nickname_table.entries) {
        entry.nickname[kNicknameChars] = '\0';
    }
    bool named = false;
    for (VORL_DEVICE_STRUCT& slot : slots) {
        char name[kNicknameBytes] = {};
        if (slot.unit != nullptr && FindNickname(slot.guid64, name, sizeof(name))) {
            std::memcpy(slot.global.nickname, name, sizeof(slot.global.nickname));
            named = true;
            changed = true;
        }
    }
    // The disabled-devices table is saved with the settings but never restored from them.
    if (changed) {
        SetInterfaceReady(0);
        if (named) {
            NotifyClientsOfEvent(BUS_NOTIFICATION_DEVICE);
        }
        NotifyClientsOfEvent(BUS_NOTIFICATION_CONFIG);
        RequestStreamingRestart(false);
    }
    return kIOReturnSuccess;
}
