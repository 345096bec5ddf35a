// The streams' group callbacks: the DCL completion of each group's last packet, in the
// isochronous completion context, one at a time per stream. They are gated by
// gSAOlbinFirewire and counted in gCACOlbinFirewire, which StopStreaming waits on before it
// frees anything a callback touches; a callback touches nothing of its stream after it has
// counted itself out.
#include "kext/OlbinFirewire.h"
#include "kext/VorlStreamTrace.h"
#include "kext/VorlUptime.h"
#include "platform/kernel/OSAtomic.h"

namespace {

void Account(VORL_TIME_STATS& stats, uint64_t ns, bool first) {
    if (first || ns < stats.min_ns) {
        stats.min_ns = ns;
    }
    if (first || ns > stats.max_ns) {
        stats.max_ns = ns;
    }
    stats.total_ns += ns;
}

void SendStats(uint32_t id, uint32_t stream, const VORL_TIME_STATS& stats, uint32_t count) {
    StreamTrace(kTraceDetail, id, stream, stats.min_ns, stats.max_ns,
                count == 0 ? 0 : stats.total_ns / count);
}

// Callback timing of a send stream, traced every kCallbackStatisticsInterval callbacks.
void KeepStatistics(_VORL_STREAM_STRUCT* s, uint64_t start, uint64_t filled, uint64_t notified) {
    VORL_CALLBACK_STATS& st = s->stats;
    const bool first = st.count == 0;
    Account(st.between, st.last_callback_ns == 0 ? 0 : start - st.last_callback_ns, first);
    Account(st.fill, filled - start, first);
    Account(st.notify, notified - filled, first);
    st.last_callback_ns = start;
    if (++st.count >= kCallbackStatisticsInterval) {
        SendStats(kTraceIdCallbackBetweenStats, s->index, st.between, st.count);
        SendStats(kTraceIdCallbackFillStats, s->index, st.fill, st.count);
        SendStats(kTraceIdCallbackNotifyStats, s->index, st.notify, st.count);
        const uint64_t last = st.last_callback_ns;
        st = VORL_CALLBACK_STATS{};
        st.last_callback_ns = last;
    }
}

} // namespace

ISOCH_GROUP_INFO* OlbinFirewire::ExpectedGroup(ISOCH_GROUP_INFO* group) {
    _VORL_STREAM_STRUCT* s = group->stream;
    if (group->index == s->next_group || s->next_group >= s->group_count) {
        return group;
    }
    // A completion went missing or came out of order: the ring's order says which group is
    // due, and that is the one whose packets went out.
    ++sequence_errors;
    StreamTrace(kTraceUnexpected, kTraceIdSequenceError, s->type, s->index, group->index,
                s->next_group);
    return &s->groups[s->next_group];
}

ISOCH_GROUP_INFO* OlbinFirewire::EnterGroupCallback(void* refcon, uint32_t streamType,
                                                    uint64_t* start) {
    auto* group = static_cast<ISOCH_GROUP_INFO*>(refcon);
    OSIncrementAtomic(&gCACOlbinFirewire);
    *start = UptimeNs();
    if (gSAOlbinFirewire == 0 || group == nullptr) {
        StreamTrace(kTraceUnexpected, kTraceIdCallbackWhileStopped, streamType,
                    group == nullptr ? 0 : group->index);
        OSDecrementAtomic(&gCACOlbinFirewire);
        return nullptr;
    }
    group = group->stream->owner->ExpectedGroup(group);
    group->time = *start;
    return group;
}

void OlbinFirewire::SendGroupCallback(void* refcon) {
    uint64_t start = 0;
    ISOCH_GROUP_INFO* group = EnterGroupCallback(refcon, kStreamTypeSend, &start);
    if (group == nullptr) {
        return;
    }
    _VORL_STREAM_STRUCT* s = group->stream;
    OlbinFirewire* self = s->owner;
    self->FillFirewireBuffers(group);
    const uint64_t filled = UptimeNs();
    self->NotifyJumpsChanged(s, group);
    const uint64_t notified = UptimeNs();
    s->next_group = (group->index + 1) % s->group_count;
    KeepStatistics(s, start, filled, notified);
    OSDecrementAtomic(&gCACOlbinFirewire);
}

void OlbinFirewire::RecvGroupCallback(void* refcon) {
    uint64_t start = 0;
    ISOCH_GROUP_INFO* group = EnterGroupCallback(refcon, kStreamTypeReceive, &start);
    if (group == nullptr) {
        return;
    }
    _VORL_STREAM_STRUCT* s = group->stream;
    s->owner->ReadFirewireBuffers(group);
    s->next_group = (group->index + 1) % s->group_count;
    OSDecrementAtomic(&gCACOlbinFirewire);
}
