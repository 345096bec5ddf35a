// Starting and stopping the streams that AllocateStreams built: the timing state's reset, the
// send rings' pre-fill, the devices' stream_enable, the channels; and on stop the channels,
// the wait for the group callbacks to finish, the devices and the release of every stream.
//
// Work loop only. The group callbacks run in the isochronous completion context and are gated
// by gSAOlbinFirewire; gCACOlbinFirewire counts the ones in progress, and nothing a callback
// may touch is freed while it is above 0.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudio.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/VorlIsochPort.h"
#include "platform/firewire/IOFWLocalIsochPort.h"
#include "platform/firewire/IOFireWireIsochChannel.h"
#include "platform/kernel/IOLib.h"

#include <cstring>

using namespace vorl_regs;
using pelm::vorl::DEVICE_STATE_ERROR;
using pelm::vorl::DEVICE_STATE_NORMAL;

namespace {

// The devices take a moment after stream_enable before the channels start.
constexpr unsigned kStreamEnableSettleMs = 2;

} // namespace

void OlbinFirewire::NotifyJumpsChanged(_VORL_STREAM_STRUCT* s, const ISOCH_GROUP_INFO* group) {
    if (s->local_port == nullptr) {
        return;
    }
    s->local_port->notify(kFWNuDCLModifyJumpNotification, group->jump_list_data,
                          s->packets_per_group);
    s->local_port->notify(kFWNuDCLModifyJumpNotification, group->jump_list_empty,
                          s->packets_per_group);
}

bool OlbinFirewire::WriteStreamEnable(uint32_t slotIndex, uint32_t value) {
    VORL_DEVICE_STRUCT& slot = slots[slotIndex];
    return slot.unit->AsyncWrite(sizeof(value), &value, kDeviceSpaceHi,
                                 kDeviceSpaceLo + slot.section_table[kGlobalOffset] * 4 +
                                     kStreamEnableOffset);
}

bool OlbinFirewire::StartStreams() {
    timing.Reset(current_rate);
    for (uint32_t i = 0; i < recv_stream_count; ++i) {
        _VORL_STREAM_STRUCT& r = recv_streams[i];
        r.state = kStreamStateStarted;
        r.next_group = 0;
        std::memset(&r.stats, 0, sizeof(r.stats));
    }
    for (uint32_t i = 0; i < send_stream_count; ++i) {
        _VORL_STREAM_STRUCT& s = send_streams[i];
        s.syt_read_index = 0xFFFF;
        s.realign = 1;
        s.state = kStreamStatePrefill;
        std::memset(&s.stats, 0, sizeof(s.stats));
        // Every packet starts empty (nothing is locked yet) and every branch of the program is
        // set here, before the channel starts.
        for (uint32_t k = 0; k < s.group_count; ++k) {
            s.groups[k].time = 0;
            FillFirewireBuffers(&s.groups[k]);
            NotifyJumpsChanged(&s, &s.groups[k]);
        }
        s.state = kStreamStateStarted;
        s.next_group = 0;
    }
    // A device that does not take stream_enable would sit silent on a bus shown as streaming:
    // like a failed clock write it is tried again at the next restart, a few times, then given
    // up so that the bus streams without it.
    bool enabled = true;
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
        if (!IsActive(i)) {
            continue;
        }
        if (WriteStreamEnable(i, 1)) {
            stream_enable_failures[i] = 0;
            continue;
        }
        enabled = false;
        const uint32_t failures = ++stream_enable_failures[i];
        IOLog("OlbinFirewire::StartStreams: stream_enable of guid:%llx not written (%u)\n",
              static_cast<unsigned long long>(slots[i].guid64), failures);
        if (failures > kStreamEnableRetries) {
            slots[i].state = DEVICE_STATE_ERROR;
        }
    }
    if (!enabled) {
        RequestStreamingRestart(false);
    }
    IOSleep(kStreamEnableSettleMs);
    for (uint32_t i = 0; i < send_stream_count + recv_stream_count; ++i) {
        _VORL_STREAM_STRUCT& s =
            i < send_stream_count ? send_streams[i] : recv_streams[i - send_stream_count];
        if (s.channel == nullptr) {
            IOLog("OlbinFirewire::StartStreams: stream %u (type %u) has no channel\n", s.index,
                  s.type);
            continue;
        }
        const IOReturn result = s.channel->start();
        if (result != kIOReturnSuccess) {
            IOLog("OlbinFirewire::StartStreams: channel of stream %u (type %u) not started: %s\n",
                  s.index, s.type, IOReturnName(result));
        }
    }
    return enabled;
}

bool OlbinFirewire::WaitForCallbacks() {
    for (uint32_t looks = 0; __atomic_load_n(&gCACOlbinFirewire, __ATOMIC_SEQ_CST) != 0; ++looks) {
        if (looks >= kCallbackWaitLimitMs) {
            return false;
        }
        IOSleep(1);
    }
    return true;
}

void OlbinFirewire::StopStreaming(bool disableDevices) {
    gSAOlbinFirewire = 0;
    if (engine != nullptr) {
        engine_was_running = engine->getState() == kIOAudioEngineRunning ? 1 : 0;
        if (engine_was_running != 0) {
            engine->pauseAudioEngine();
        }
    }
    release_writes = disableDevices ? 1 : 0;
    // Send channels first, so no device hears a half-stopped stream.
    for (uint32_t i = 0; i < send_stream_count; ++i) {
        if (send_streams[i].channel != nullptr) {
            send_streams[i].channel->stop();
        }
    }
    for (uint32_t i = 0; i < recv_stream_count; ++i) {
        if (recv_streams[i].channel != nullptr) {
            recv_streams[i].channel->stop();
        }
    }
    // The engine's conversions must no longer reach the buffers about to go.
    for (uint32_t i = 0; i < kMaxStreams; ++i) {
        send_streams[i].position_valid = 0;
        recv_streams[i].position_valid = 0;
    }
    const bool callbacksDone = WaitForCallbacks();

    if (disableDevices) {
        for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
            const VORL_DEVICE_STRUCT& s = slots[i];
            if (s.unit != nullptr && slot_removed[i] == 0 && s.state == DEVICE_STATE_NORMAL &&
                s.populated != 0 && !WriteStreamEnable(i, 0)) {
                IOLog("OlbinFirewire::StopStreaming: stream_enable of slot %u not cleared\n", i);
            }
        }
    }

    if (callbacksDone) {
        for (uint32_t i = 0; i < recv_stream_count; ++i) {
            ReleaseStream(&recv_streams[i]);
        }
        for (uint32_t i = 0; i < send_stream_count; ++i) {
            ReleaseStream(&send_streams[i]);
        }
        ReleaseRetainedStreams();
    } else {
        IOLog("OlbinFirewire::StopStreaming: %u stream callbacks still running after %u ms; "
              "their buffers are kept\n",
              __atomic_load_n(&gCACOlbinFirewire, __ATOMIC_SEQ_CST), kCallbackWaitLimitMs);
        RetainStreams();
    }

    if (engine != nullptr) {
        engine->RemoveStreams();
    }
    ClearStreamTables();
    release_writes = 1;
}

void OlbinFirewire::RetainStreams() {
    for (uint32_t i = 0; i < recv_stream_count + send_stream_count; ++i) {
        _VORL_STREAM_STRUCT& s =
            i < recv_stream_count ? recv_streams[i] : send_streams[i - recv_stream_count];
        // The channels give their resources back and the devices their entries; the ports,
        // programs and buffers, which a running callback may still use, stay.
        if (s.channel != nullptr) {
            s.channel->releaseChannel();
            OSSafeReleaseNULL(s.channel);
        }
        if (retained_stream_count >= kMaxRetainedStreams) {
            IOLog("OlbinFirewire::StopStreaming: no room to keep stream %u (type %u)\n", s.index,
                  s.type);
            continue;
        }
        _VORL_STREAM_STRUCT& kept = retained_streams[retained_stream_count++];
        kept = s;
        if (kept.isoc_port != nullptr) {
            kept.isoc_port->SetStream(&kept);
        }
    }
}

void OlbinFirewire::ReleaseRetainedStreams() {
    if (retained_stream_count == 0) {
        return;
    }
    if (!WaitForCallbacks()) {
        IOLog("OlbinFirewire: %u kept streams still wait for their callbacks\n",
              retained_stream_count);
        return;
    }
    for (uint32_t i = 0; i < retained_stream_count; ++i) {
        ReleaseStream(&retained_streams[i]);
    }
    for (_VORL_STREAM_STRUCT& kept : retained_streams) {
        kept = _VORL_STREAM_STRUCT{};
    }
    retained_stream_count = 0;
}
