// The transmit packet engine: prepares the packets of one send group each time the group has
// gone out (and once per group before the channel starts). Each packet becomes a data packet
// (one SYT interval of audio with its presentation time) or an empty packet (CIP header only),
// chosen by how far the packet's presentation time lies ahead of the cycle it will next go out
// in; the presentation times advance by the SYT spacing measured on the timing reference, so
// the output follows the clock master. The data packets of the group two ahead get their MIDI
// quadlets: each port's bytes in ring order, paced to the device's MIDI rate (VorlMidiRings).
//
// Isochronous completion context of the stream (or StartStreams on the work loop before the
// channel runs): integer arithmetic per packet, two branch changes and at most one payload
// clear; no allocation, no lock. The timing state is read without a lock: the receive engine
// writes it in the same context.
#include "kext/OlbinFirewire.h"
#include "kext/VorlMidiRings.h"
#include "kext/VorlStreamFormat.h"
#include "kext/VorlStreamTrace.h"
#include "kext/VorlUtils.h"
#include "platform/firewire/IOFWDCL.h"

#include <cstring>

namespace {

constexpr uint32_t W = kCycleTimerWrapTicks;
// A packet carries data only when its presentation time lies less than this after the time it
// is sent.
constexpr int32_t kSytMaxLeadTicks = 7620;
// Leads outside [one cycle, four cycles) are worth a trace message.
constexpr int32_t kSytShortLeadTicks = kTicksPerCycle;
constexpr int32_t kSytLongLeadTicks = 4 * kTicksPerCycle;
// One-cycle send delays tolerated in a row before the timing restarts.
constexpr uint32_t kMaxSendTimeSlips = 2;

// The SYT of a tick time: low four bits of the cycle count, tick offset.
uint16_t SytOfTicks(uint32_t ticks) {
    const uint32_t cycle = ticks / kTicksPerCycle % kCyclesPerSecond;
    return static_cast<uint16_t>((cycle & 0xF) << 12 | ticks % kTicksPerCycle);
}

uint32_t FloorMod(int64_t value, uint32_t modulus) {
    const int64_t m = value % int64_t{modulus};
    return static_cast<uint32_t>(m < 0 ? m + modulus : m);
}

} // namespace

void OlbinFirewire::RealignSendStreams() {
    for (uint32_t i = 0; i < send_stream_count; ++i) {
        send_streams[i].realign = 1;
    }
}

uint32_t OlbinFirewire::adjustOutputPhase(_VORL_STREAM_STRUCT* s, uint32_t,
                                          uint32_t presentationTime) {
    if (timing.reference_cycle_time == kNoTime) {
        StreamTrace(kTraceUnexpected, kTraceIdNoReferenceTime, s->index);
    }
    const uint32_t r = tstampToOffsets(timing.reference_cycle_time) % W;
    const int64_t d = extOffsetDiff(presentationTime, r);
    const int64_t e = int64_t{s->syt_interval} * kSytDeltaSumSpan;
    // sum / e is the measured frame period in ticks.
    const int64_t sum = timing.syt_delta_sum;
    if (e == 0 || sum == 0) {
        return presentationTime;
    }
    int64_t l = 0;
    int64_t h = 0;
    if (d >= 0) {
        l = (e * d) % sum;
        h = (sum - l) / e;
    } else {
        l = (e * -d) % sum;
        h = l / e;
    }
    int64_t m = 0;
    if (l == 0) {
        h = 0;
    } else {
        m = (l > sum / 2 ? l - sum : l) / e;
        if (h > timing.syt_delta_average / s->syt_interval) {
            StreamTrace(kTraceUnexpected, kTraceIdPhaseStep, s->index, static_cast<uint64_t>(h),
                        timing.syt_delta_average / s->syt_interval);
        }
    }
    if (s->realign != 0 || (m < 0 ? -m : m) > int64_t{s->phase_threshold}) {
        // Onto the reference's frame grid: its SYT time plus whole frame periods.
        const uint32_t aligned = static_cast<uint32_t>((presentationTime + h) % W);
        s->next_presentation_time = aligned;
        s->realign = 0;
        s->phase_min = static_cast<int32_t>(m);
        s->phase_max = static_cast<int32_t>(m);
        return aligned;
    }
    if (m < s->phase_min) {
        s->phase_min = static_cast<int32_t>(m);
    }
    if (m > s->phase_max) {
        s->phase_max = static_cast<int32_t>(m);
    }
    return presentationTime;
}

uint32_t OlbinFirewire::TimePacket(_VORL_STREAM_STRUCT* s, ISOCH_PACKET_INFO& packet,
                                   bool firstOfGroup, uint16_t* syt) {
    *syt = kNoSyt;
    // Before lock there is no spacing to follow; a packet whose DCLs never ran has no time.
    if (timing.reference_locked == 0 || packet.time_stamp == kNoTime) {
        return kNoTime;
    }
    uint32_t t = tstampToOffsets(packet.time_stamp) % W;
    if (s->expected_send_time != kNoTime && t != s->expected_send_time) {
        ++s->send_time_slips;
        if (extOffsetDiff(t, s->expected_send_time) == int32_t{kTicksPerCycle} &&
            s->send_time_slips <= kMaxSendTimeSlips) {
            t = s->expected_send_time;
        } else {
            StreamTrace(kTraceUnexpected, kTraceIdSendTimeSlip, s->index, t, s->expected_send_time,
                        s->send_time_slips);
            ++tx_errors;
            s->next_presentation_time = kNoTime;
            s->send_time_slips = 0;
            RealignSendStreams();
        }
    } else {
        s->send_time_slips = 0;
    }
    s->expected_send_time = (t + kTicksPerCycle) % W;
    // The slot goes out again one ring later.
    const uint32_t x = (t + s->packet_count * kTicksPerCycle) % W;
    uint32_t p =
        s->next_presentation_time == kNoTime ? (x + kTicksPerCycle) % W : s->next_presentation_time;
    if (firstOfGroup) {
        p = adjustOutputPhase(s, x, p);
    }
    if (s->syt_read_index == 0xFFFF) {
        // Read the measured spacings far enough behind the receive side that they are complete.
        s->syt_read_index = static_cast<uint16_t>((timing.syt_ring_write + kSytDeltaReadBehind) &
                                                  kSytDeltaRingMask);
    }
    const int32_t lead = extOffsetDiff(p, x);
    if (lead >= kSytMaxLeadTicks) {
        if (lead >= kSytLongLeadTicks) {
            StreamTrace(kTraceDetail, kTraceIdLongLead, s->index, static_cast<uint32_t>(lead));
        }
        return kNoTime;
    }
    if (lead < kSytShortLeadTicks) {
        StreamTrace(kTraceDetail, kTraceIdShortLead, s->index, static_cast<uint32_t>(lead));
    }
    *syt = SytOfTicks(p);
    s->next_presentation_time = (p + timing.syt_delta_ring[s->syt_read_index]) % W;
    s->syt_read_index = static_cast<uint16_t>((s->syt_read_index + 1) & kSytDeltaRingMask);
    return p;
}

void OlbinFirewire::PositionSendStream(_VORL_STREAM_STRUCT* s, uint32_t presentationTime) {
    if (s->position_valid != 0 || timing.engine_zero_time == kNoTime ||
        presentationTime == kNoTime) {
        return;
    }
    s->position_valid = engine_running;
    if (s->position_valid == 0) {
        return;
    }
    const int64_t frames = timing.TicksToFrames(
        extOffsetDiff(presentationTime, timing.engine_zero_time), s->syt_interval);
    const uint32_t bufferFrames = EngineBufferFrames();
    // The data packet now being filled carries engine frames frame_position onward.
    s->frame_position = bufferFrames == 0 ? 0 : FloorMod(frames, bufferFrames);
    s->position_mark = s->data_packet_counter;
    s->state = kStreamStatePositioned;
}

void OlbinFirewire::FillFirewireBuffers(ISOCH_GROUP_INFO* group) {
    _VORL_STREAM_STRUCT* s = group->stream;
    const uint32_t p = s->packets_per_group;
    if (s->state != kStreamStatePrefill) {
        // This platform keeps a DCL's status current; the last packet's time is for the trace.
        StreamTrace(kTraceDetail, kTraceIdGroupSendTime, s->index, group->index,
                    group->packets[p - 1].time_stamp);
        if (s->state == kStreamStateStarted) {
            s->state = kStreamStateRunning;
        }
    }
    if (s->position_valid != 0) {
        s->position_valid = engine_running; // a stopped engine drops the position
    }
    uint8_t* cip = s->cip_template;
    const uint8_t dbcStep =
        static_cast<uint8_t>(s->dual_wire ? s->syt_interval / 2 : s->syt_interval);
    for (uint32_t i = 0; i < p; ++i) {
        ISOCH_PACKET_INFO& packet = group->packets[i];
        uint16_t syt = kNoSyt;
        const uint32_t presentation = TimePacket(s, packet, i == 0, &syt);
        PositionSendStream(s, presentation);
        packet.presentation_time = presentation;
        IOFWDCL* chosen = nullptr;
        if (presentation != kNoTime && s->syt_interval != 0) {
            s->data_packet_buffers[s->data_packet_counter] = packet.payload;
            std::memset(packet.payload + kCipHeaderBytes, 0, s->packet_size - kCipHeaderBytes);
            s->data_packet_counter = (s->data_packet_counter + 1) % s->packet_count;
            SetCipSyt(cip, syt);
            std::memcpy(packet.payload, cip, kCipHeaderBytes);
            // An empty packet carries the DBC of the data packet after it.
            cip[3] = static_cast<uint8_t>(cip[3] + dbcStep);
            chosen = packet.data_dcl;
        } else {
            packet.presentation_time = kNoTime;
            SetCipSyt(cip, kNoSyt);
            std::memcpy(packet.header_only, cip, kCipHeaderBytes);
            chosen = packet.header_dcl;
        }
        group->jump_list_data[i]->setBranch(chosen);
        group->jump_list_empty[i]->setBranch(chosen);
    }
    if (s->has_midi != 0) {
        // Two groups ahead: their data packets leave in about two group periods.
        FillMidiQuadlets(s, &s->groups[(group->index + 2) % s->group_count]);
    }
}

void OlbinFirewire::FillMidiQuadlets(_VORL_STREAM_STRUCT* s, ISOCH_GROUP_INFO* group) {
    const uint32_t wireDbs = s->cip_template[1];
    if (wireDbs == 0) {
        return;
    }
    const uint32_t audio = s->dual_wire ? 2 * s->audio_channels : s->audio_channels;
    if (audio >= wireDbs) {
        return; // no MIDI quadlet in the blocks
    }
    // The blocks that fit the payload, never more: a dual-wire block carries two frames.
    const uint32_t blocks = (s->packet_size - kCipHeaderBytes) / (wireDbs * 4);
    const uint32_t ports =
        s->midi_ports < kMaxStreamMidiPorts ? s->midi_ports : kMaxStreamMidiPorts;
    for (uint32_t i = 0; i < s->packets_per_group; ++i) {
        ISOCH_PACKET_INFO& packet = group->packets[i];
        if (packet.presentation_time == kNoTime) {
            continue;
        }
        // Bytes that left a window before this packet give their pacing slots back first.
        for (uint32_t port = 0; port < ports; ++port) {
            MidiFreePacingSlots(s->midi_buffers[port], packet.presentation_time);
        }
        const uint8_t d0 = packet.payload[3];
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint32_t port = (d0 + b) & (kMaxStreamMidiPorts - 1);
            DEVICE_MIDI_BUFFER* ring = port < s->midi_ports ? s->midi_buffers[port] : nullptr;
            const uint32_t quadlet = writeMIDIQuadlet(s, ring, packet.presentation_time);
            std::memcpy(packet.payload + kCipHeaderBytes + audio * 4 + b * wireDbs * 4, &quadlet,
                        sizeof(quadlet));
        }
    }
}
