// The receive packet engine: reads one completed group of a receive stream. Each packet's CIP
// header is checked, its data block counter followed, its samples stored in the stream's
// engine buffer at the right frame and its MIDI quadlets handed on. The timing reference (the
// clock master's first transmitter) also measures the spacing of its SYTs (VorlClockRecovery),
// which the send streams and the engine's time stamps follow; the other streams place
// themselves in the engine buffer against it.
//
// Packets come from any node on the channel, so nothing a packet says is trusted: a packet is
// taken only when its FMT, FDF, DBS and length fit the stream, and no read or write leaves the
// packet's slot or the engine buffer, whatever the packet holds.
//
// Isochronous completion context of the stream; one pass over each packet, no allocation, no
// lock. Only the reference's callbacks write the timing state.
#include "kext/OlbinFirewire.h"
#include "kext/VorlStreamFormat.h"
#include "kext/VorlStreamTrace.h"
#include "kext/VorlUtils.h"

#include <cstring>

namespace {

constexpr uint32_t kCyclesPerReceiveWrap = 8 * kCyclesPerSecond; // 16-bit cycle time: 8 s
constexpr uint64_t kCycleNs = 125000;
// A stream's phase error is averaged over about this many placings (one a group, 1.5 ms), so
// that time-stamp jitter of a few microseconds averages out.
constexpr int32_t kPhaseErrorAveraging = 64;
// The averaged error at which a stream moves to the neighbouring frame: half a frame, and an
// eighth more, so that what is left of the jitter and the slow wander of a device's clock do
// not move it back and forth.
constexpr int32_t kPhaseErrorMove = kPhaseErrorFrame / 2 + kPhaseErrorFrame / 8;

uint32_t HostQuadlet(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

// The 24-bit sample of an AM824 quadlet (big-endian, label byte first) in bits 8..31; the
// label byte is dropped.
inline int32_t SampleOf(const uint8_t* q) {
    uint32_t wire;
    std::memcpy(&wire, q, sizeof(wire));
    return static_cast<int32_t>(__builtin_bswap32(wire) << 8);
}

uint32_t FloorMod(int64_t value, uint32_t modulus) {
    const int64_t m = value % int64_t{modulus};
    return static_cast<uint32_t>(m < 0 ? m + modulus : m);
}

// A stream's view of its engine buffer: whole frames of audio_channels samples.
struct EngineBufferView {
    int32_t* samples;
    uint32_t channels;
    uint32_t frames;
    uint32_t usable; // frames x channels: positions wrap here

    uint32_t PositionOfFrame(int64_t frame) const {
        return frames == 0 ? 0 : FloorMod(frame, frames) * channels;
    }
    uint32_t FrameOf(uint32_t position) const { return channels == 0 ? 0 : position / channels; }
};

EngineBufferView ViewOf(const _VORL_STREAM_STRUCT* r) {
    EngineBufferView v{};
    v.channels = r->audio_channels;
    const uint32_t samples = r->sample_buffer == nullptr ? 0 : r->sample_buffer_size / 4;
    v.frames = v.channels == 0 ? 0 : samples / v.channels;
    v.usable = v.frames * v.channels;
    v.samples = v.usable == 0 ? nullptr : r->sample_buffer;
    return v;
}

} // namespace

bool OlbinFirewire::AcceptPacket(_VORL_STREAM_STRUCT* r, uint32_t length,
                                 const uint8_t* cip) const {
    // The data must fit the slot behind the status and header quadlets.
    if (length < kCipHeaderBytes || length > r->packet_size - kReceivePrefixBytes) {
        return false;
    }
    const uint8_t* t = r->cip_template;
    const bool fdfOk = cip[5] == t[5] || cip[5] == iec61883::kFdfNoData;
    return (cip[4] & 0x3F) == (t[4] & 0x3F) && fdfOk && cip[1] == t[1];
}

void OlbinFirewire::ReadFirewireBuffers(ISOCH_GROUP_INFO* group) {
    _VORL_STREAM_STRUCT* r = group->stream;
    const bool reference = timing.timing_reference_stream == r->index;
    if (r->state == kStreamStateStarted) {
        r->state = reference ? kStreamStateReference : kStreamStateRunning;
    }
    __atomic_store_n(&r->idle_ticks, 0, __ATOMIC_SEQ_CST);
    if (r->position_valid != 0) {
        r->position_valid = engine_running; // a stopped engine drops the position
    }
    const uint32_t p = r->packets_per_group;
    // The group's packets went out in consecutive cycles ending with the last one's.
    const uint32_t status = HostQuadlet(group->packets[p - 1].payload);
    const uint32_t cLast = ((status >> 13) & 7) * kCyclesPerSecond + (status & 0x1FFF) % 8000;
    // A stream without audio takes no place in the engine buffer (the reference always does:
    // it defines frame 0).
    const bool placeable = reference || r->audio_channels != 0;
    const EngineBufferView view = ViewOf(r);
    uint32_t position = view.usable == 0 ? 0 : r->sample_position % view.usable;
    position -= view.channels == 0 ? 0 : position % view.channels;
    uint32_t expectedDbc = r->expected_dbc;
    bool placedThisGroup = false;
    bool midiStored = false;

    for (uint32_t i = 0; i < p; ++i) {
        ISOCH_PACKET_INFO& packet = group->packets[i];
        // Every packet advances the times, whether it passes the checks or not.
        const uint32_t c = (cLast + kCyclesPerReceiveWrap - (p - 1) + i) % kCyclesPerReceiveWrap;
        const uint16_t cycleTime =
            static_cast<uint16_t>((c / kCyclesPerSecond & 7) << 13 | c % kCyclesPerSecond);
        const uint64_t t = group->time - (p - 1 - i) * kCycleNs;

        const uint32_t length = HostQuadlet(packet.payload + 4) >> 16;
        const uint8_t* cip = packet.payload + kReceivePrefixBytes;
        if (length >= kCipHeaderBytes) {
            r->received_rate = FDFToSampleRate(cip[5] & 7);
            r->received_dbs = cip[1];
            r->received_fmt = cip[4] & 0x3F;
        }
        if (!AcceptPacket(r, length, cip)) {
            r->packet_seen = 0;
            ++r->refused_packets;
            StreamTrace(kTraceUnexpected, kTraceIdPacketRefused, r->index, length, HostQuadlet(cip),
                        HostQuadlet(cip + 4));
            continue;
        }
        r->packet_seen = 1;
        const uint32_t dbs = cip[1];
        const uint8_t dbc = cip[3];
        const uint16_t syt = CipSyt(cip);
        const bool hasSyt = syt != kNoSyt;
        const uint32_t blocks = dbs == 0 ? 0 : (length - kCipHeaderBytes) / (dbs * 4);
        const bool dbcGap = expectedDbc != kNoExpectedDbc && dbc != expectedDbc;

        if (reference) {
            if (dbcGap) {
                timing.RestartChain();
            } else if (hasSyt) {
                if (timing.TakeReferenceSyt(syt)) {
                    r->state = kStreamStateReferenceLocked;
                }
                timing.reference_cycle_time = extendTstamp(cycleTime, syt);
            }
        }
        const uint32_t sytTicks = hasSyt ? tstampToOffsets(extendTstamp(cycleTime, syt)) : 0;

        // Keeping the place, once a group, on its first packet with an SYT.
        if (r->position_valid != 0 && hasSyt && placeable && !placedThisGroup) {
            placedThisGroup = true;
            if (reference) {
                timing.reference_time =
                    tstampToOffsets(timing.reference_cycle_time) % kCycleTimerWrapTicks;
                timing.reference_position = view.FrameOf(position);
            } else if (timing.reference_time != kNoTime) {
                const int64_t f = FramesSince(r, sytTicks, timing.reference_time);
                const uint32_t phase = r->syt_interval == 0 ? 0 : FloorMod(f, r->syt_interval);
                // Stamps jitter by up to a few microseconds, so a stream lying near half a
                // frame off the reference rounds to either side by turns; following each turn
                // would lose or repeat a frame every time. A whole frame off is a slip,
                // followed at once; otherwise the stream moves to the neighbouring frame only
                // when its averaged error says so.
                const int64_t ticks = extOffsetDiff(sytTicks, timing.reference_time);
                const int32_t error = timing.PhaseError(ticks, r->syt_interval, r->phase);
                if (error >= kPhaseErrorFrame || error <= -kPhaseErrorFrame) {
                    position = view.PositionOfFrame(int64_t{timing.reference_position} + f);
                    r->phase = phase;
                    r->phase_error = timing.PhaseError(ticks, r->syt_interval, phase);
                } else {
                    r->phase_error += (error - r->phase_error) / kPhaseErrorAveraging;
                    if (r->phase_error > kPhaseErrorMove || r->phase_error < -kPhaseErrorMove) {
                        const int32_t step = r->phase_error > 0 ? 1 : -1;
                        position = view.PositionOfFrame(int64_t{view.FrameOf(position)} + step);
                        r->phase = FloorMod(int64_t{r->phase} + step, r->syt_interval);
                        r->phase_error -= step * kPhaseErrorFrame;
                    }
                }
            }
        }

        // Starting: the reference's first SYT packet after lock and engine start is frame 0;
        // the others follow from the reference's zero time.
        if (r->position_valid == 0 && engine_running != 0 && placeable && hasSyt) {
            if (reference) {
                if (timing.reference_locked != 0 && engine != nullptr) {
                    r->position_valid = 1;
                    timing.engine_zero_time =
                        tstampToOffsets(timing.reference_cycle_time) % kCycleTimerWrapTicks;
                    timing.reference_position = 0;
                    EngineTakeTimeStamp(false, t);
                    position = 0;
                } else if (engine == nullptr) {
                    StreamTrace(kTraceUnexpected, kTraceIdNoEngine, r->index);
                }
            } else if (timing.engine_zero_time != kNoTime) {
                const int32_t d = extOffsetDiff(sytTicks, timing.engine_zero_time);
                if (d >= 0) {
                    r->position_valid = 1;
                    const int64_t f = FramesSince(r, sytTicks, timing.engine_zero_time);
                    position = view.PositionOfFrame(int64_t{view.FrameOf(position)} + f);
                    // The phase of this place, which keeping the place holds on to (frame 0 of
                    // the engine begins a reference packet).
                    r->phase = r->syt_interval == 0 ? 0 : FloorMod(f, r->syt_interval);
                    r->phase_error = timing.PhaseError(d, r->syt_interval, r->phase);
                }
            }
        }

        if (dbcGap) {
            ++rx_errors;
            StreamTrace(kTraceUnexpected, kTraceIdDbcGap, r->index, dbc, expectedDbc);
            RealignSendStreams();
        }

        const uint8_t* block = cip + kCipHeaderBytes;
        const bool storeSamples = r->position_valid != 0 && view.samples != nullptr;
        bool wrapped = false;
        for (uint32_t b = 0; b < blocks; ++b, block += dbs * 4) {
            if (storeSamples) {
                position = StoreBlock(r, view.samples, view.usable, block, position, &wrapped);
            }
            if (r->has_midi != 0 && (r->position_valid != 0 || midi_client_registered != 0)) {
                const uint32_t audioQuadlets =
                    r->dual_wire ? 2 * r->audio_channels : r->audio_channels;
                if (audioQuadlets < dbs) {
                    const uint32_t port = (dbc + b) & (kMaxStreamMidiPorts - 1);
                    DEVICE_MIDI_BUFFER* ring =
                        port < r->midi_ports ? r->midi_buffers[port] : nullptr;
                    midiStored |=
                        readMIDIQuadlet(r, ring, t, HostQuadlet(block + audioQuadlets * 4));
                }
            }
        }
        if (wrapped && reference && r->position_valid != 0) {
            EngineTakeTimeStamp(true, t);
        }
        expectedDbc = (dbc + blocks) & 0xFF;
        if ((expectedDbc & 1) != 0) {
            StreamTrace(kTraceDetail, kTraceIdOddDbc, r->index, expectedDbc);
        }
    }
    r->expected_dbc = expectedDbc;
    if (r->position_valid != 0) {
        r->sample_position = position;
    }
    if (midiStored) {
        SendMIDIDataReceived();
    }
}

int64_t OlbinFirewire::FramesSince(const _VORL_STREAM_STRUCT* r, uint32_t ticks,
                                   uint32_t since) const {
    if (timing.syt_delta_sum == 0) {
        StreamTrace(kTraceUnexpected, kTraceIdNoSpacingSum, r->index);
    }
    return timing.TicksToFrames(extOffsetDiff(ticks, since), r->syt_interval);
}

namespace {

// `count` consecutive quadlets of `in`, every `stride`-th, into consecutive samples.
void StoreSamples(int32_t* __restrict out, const uint8_t* __restrict in, uint32_t count,
                  uint32_t stride) {
    if (stride == 1) {
        for (uint32_t c = 0; c < count; ++c) {
            out[c] = SampleOf(in + 4 * c);
        }
        return;
    }
    for (uint32_t c = 0; c < count; ++c) {
        out[c] = SampleOf(in + 4 * c * stride);
    }
}

} // namespace

uint32_t OlbinFirewire::StoreBlock(const _VORL_STREAM_STRUCT* r, int32_t* samples, uint32_t usable,
                                   const uint8_t* block, uint32_t position, bool* wrapped) {
    // A dual-wire block carries two frames: quadlet 2c is channel c of the first, 2c + 1 of the
    // second.
    const uint32_t frames = r->dual_wire ? 2 : 1;
    for (uint32_t f = 0; f < frames; ++f) {
        StoreSamples(samples + position, block + 4 * f, r->audio_channels, frames);
        position += r->audio_channels;
        if (position >= usable) {
            position = 0;
            *wrapped = true;
        }
    }
    return position;
}
