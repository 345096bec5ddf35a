// The bus manager's control operations for the clock and the device list: the requested sample
// rate, clock source, clock master and operation mode, and the records that report the bus
// configuration, the device list and one device's clock state.
//
// Work loop only (the control user client and the engine's clock selector run them gated). A
// setter changes only the requested settings; the restart that it requests makes them current
// two quiet watchdog ticks later. A value equal to the requested one changes and sends
// nothing, even while a restart is pending.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudio.h"
#include "kext/VorlUtils.h"
#include "platform/kernel/IOLib.h"

#include <cstring>

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;
using namespace vorl_regs;

namespace {

bool MaskHasBit(uint32_t mask, uint32_t bit) {
    return bit < 32 && (mask & (1u << bit)) != 0;
}

// The 64-byte nickname field of a record, at most 63 characters and terminated, from a global
// image whose nickname need not be terminated.
void CopyNickname(char (&out)[kNicknameBytes], const char* nickname) {
    const size_t length = strnlen(nickname, kNicknameChars);
    std::memcpy(out, nickname, length);
    out[length] = '\0';
}

} // namespace

bool OlbinFirewire::IsListed(uint32_t index) const {
    return slots[index].unit != nullptr && slot_suspended[index] == 0;
}

IOReturn OlbinFirewire::SetNewSamplingRate(uint32_t clock) {
    if (clock == requested_clock) {
        return kIOReturnSuccess;
    }
    if (!MaskHasBit(clock_caps, clock)) {
        return kIOReturnBadArgument;
    }
    requested_clock = clock;
    requested_rate = SampleIndexToSampleRate(clock);
    SetInterfaceReady(0);
    NotifyClientsOfEvent(BUS_NOTIFICATION_DEVICE);
    NotifyClientsOfEvent(BUS_NOTIFICATION_CONFIG);
    RequestStreamingRestart(true);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewire::SetNewClockSyncSource(uint32_t sync) {
    if (sync == requested_sync) {
        return kIOReturnSuccess;
    }
    if (!MaskHasBit(sync_caps, sync)) {
        return kIOReturnBadArgument;
    }
    requested_sync = sync;
    SetInterfaceReady(0);
    NotifyClientsOfEvent(BUS_NOTIFICATION_DEVICE);
    NotifyClientsOfEvent(BUS_NOTIFICATION_CONFIG);
    RequestStreamingRestart(true);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewire::SetNewMaster(uint64_t guid) {
    if (guid == requested_master) {
        return kIOReturnSuccess;
    }
    // Any value: the restart decides whether it names a present device (all ones = none).
    requested_master = guid;
    SetInterfaceReady(0);
    NotifyClientsOfEvent(BUS_NOTIFICATION_CONFIG);
    RequestStreamingRestart(true);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewire::SetOpMode(uint32_t mode) {
    if (mode == op_mode) {
        return kIOReturnSuccess;
    }
    if (mode >= kOpModeCount) {
        return kIOReturnBadArgument;
    }
    op_mode = mode;
    SetInterfaceReady(0);
    NotifyClientsOfEvent(BUS_NOTIFICATION_CONFIG);
    RequestStreamingRestart(true);
    return kIOReturnSuccess;
}

IOReturn OlbinFirewire::GetOpMode(uint32_t* mode) const {
    if (mode == nullptr) {
        return kIOReturnBadArgument;
    }
    *mode = op_mode;
    return kIOReturnSuccess;
}

uint32_t OlbinFirewire::GetDeviceInfo(uint32_t* count, DEVICE_INFO (&devices)[kMaxDeviceSlots]) {
    std::memset(devices, 0, sizeof(devices));
    uint32_t listed = 0;
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        if (!IsListed(i)) {
            continue;
        }
        const VORL_DEVICE_STRUCT& slot = slots[i];
        DEVICE_INFO& info = devices[listed++];
        CopyNickname(info.nickname, slot.global.nickname);
        info.guid64 = slot.guid64;
        info.idx = i;
        info.state = slot.state;
        info.device_flags = slot.global.device_flags;
    }
    if (count != nullptr) {
        *count = listed;
    }
    return listed;
}

uint32_t OlbinFirewire::GetConfigInfo(BUS_CONFIG* config) {
    if (config == nullptr) {
        return 0;
    }
    std::memset(config, 0, sizeof(*config));
    config->master_guid64 = master_slot < kMaxDeviceSlots ? slots[master_slot].guid64 : 0;
    config->sync = current_sync;
    config->clock = current_clock;
    config->clock_caps = clock_caps;
    config->sync_caps = sync_caps;
    std::memcpy(config->sync_names, sync_names, sizeof(config->sync_names));
    for (DEVICE_INFO& info : config->devices) {
        info.guid64 = kNoGuid64;
        info.idx = kNoDeviceIdx;
    }
    uint32_t listed = 0;
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        if (!IsListed(i)) {
            continue;
        }
        const VORL_DEVICE_STRUCT& slot = slots[i];
        DEVICE_INFO& info = config->devices[listed++];
        info.idx = i;
        info.state = slot.state;
        info.guid64 = slot.guid64;
        info.device_flags = slot.global.device_flags;
        CopyNickname(info.nickname, slot.global.nickname);
        // Population keeps both counts within the entry tables.
        for (uint32_t t = 0; t < slot.tx_count; ++t) {
            config->input_channels += slot.tx[t].sequences.audio;
        }
        for (uint32_t r = 0; r < slot.rx_count; ++r) {
            config->output_channels += slot.rx[r].sequences.audio;
        }
    }
    config->device_count = listed;
    return listed;
}

void OlbinFirewire::GetCurrentClockParam(uint32_t index, DEVICE_CLOCK* clock) {
    if (clock == nullptr) {
        return;
    }
    std::memset(clock, 0, sizeof(*clock));
    if (index >= kMaxDeviceSlots || slots[index].unit == nullptr) {
        return;
    }
    VORL_DEVICE_STRUCT& slot = slots[index];
    struct Register {
        uint32_t offset;
        uint32_t* image;
    };
    const Register registers[] = {
        {kMeasuredRateOffset, &slot.global.measured_rate},
        {kLockStatusOffset, &slot.global.lock_status},
        {kInputStatusOffset, &slot.global.input_status},
    };
    const uint32_t base = slot.section_table[kGlobalOffset] * 4;
    for (const Register& r : registers) {
        uint32_t value = 0;
        if (slot.unit->AsyncRead(sizeof(value), &value, kDeviceSpaceHi,
                                 kDeviceSpaceLo + base + r.offset)) {
            *r.image = value;
        } else {
            IOLog("OlbinFirewire::GetCurrentClockParam: register %#x of slot %u unread\n", r.offset,
                  index);
        }
    }
    clock->measured_rate = slot.global.measured_rate;
    clock->lock_status = slot.global.lock_status;
    clock->input_status = slot.global.input_status;
    clock->idx = index;
    for (uint32_t i = 0; i < recv_stream_count; ++i) {
        const _VORL_STREAM_STRUCT& s = recv_streams[i];
        if (s.device_slot != index || s.entry >= kMaxTransmitters) {
            continue;
        }
        const uint32_t idle = __atomic_load_n(&s.idle_ticks, __ATOMIC_RELAXED);
        clock->stream_valid[s.entry] = idle > kStreamIdleLimit ? 0 : (s.packet_seen != 0 ? 1 : 0);
    }
}
