#include "kext/VorlMidiRings.h"

#include "kext/VorlUtils.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Every field of the area is shared with a user-space process. Reads and writes go through
// atomic_ref so each is one access the compiler cannot split or repeat: a value is read once and
// checked in a local, never re-read after its check. The producer publishes write_index with
// release after the entry data, the consumer reads it with acquire before the data; read_index
// goes back the same way.
template <typename T> T Load(const T& field, std::memory_order order = std::memory_order_relaxed) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <typename T>
void Store(T& field, T value, std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<T>(field).store(value, order);
}

constexpr uint32_t NextIndex(uint32_t index) {
    return (index + 1) & kMidiRingIndexMask;
}

// A pacing mask reduced to a usable one: below the slot count and of the form 2^n - 1, so the
// slot indexes stay inside pacing_times and step through every slot of the factor.
constexpr uint32_t SanePacingMask(uint32_t mask) {
    mask &= kMidiPacingSlots - 1;
    mask |= mask >> 1;
    mask |= mask >> 2;
    return mask;
}

static_assert(SanePacingMask(1) == 1 && SanePacingMask(7) == 7 && SanePacingMask(5) == 7);
static_assert(SanePacingMask(0xFFFFFFFF) == kMidiPacingSlots - 1);

constexpr uint32_t CeilDiv(uint32_t a, uint32_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// The due rule of a MIDI-out entry's time: 0 is due at once; a time up to kMidiLookAheadNs
// ahead is due; so is a time more than kMidiMaxDueLeadNs ahead, which no client means and which
// would otherwise hold the port for as long. Past times are due. No sum can overflow.
bool IsDue(uint64_t dueNs, uint64_t nowNs) {
    if (dueNs == kMidiTimeAtOnce || dueNs <= nowNs) {
        return true;
    }
    const uint64_t lead = dueNs - nowNs;
    return lead <= kMidiLookAheadNs || lead > kMidiMaxDueLeadNs;
}

// Moves `index` forward over entries marked sent, stopping at `end`. At most one ring's length.
uint32_t SkipSent(const DEVICE_MIDI_BUFFER& ring, uint32_t index, uint32_t end) {
    while (index != end && Load(ring.byte_time[index]) == kMidiTimeSent) {
        index = NextIndex(index);
    }
    return index;
}

} // namespace

uint32_t MidiPacingWindowTicks(uint32_t factor) {
    const uint32_t rate = factor < kMidiFastPacingMinFactor ? kMidiSlowByteRate : kMidiFastByteRate;
    return factor * CeilDiv(kTicksPerSecond, rate);
}

void MidiResetInRing(DEVICE_MIDI_BUFFER* ring) {
    Store(ring->write_index, 0u);
    Store(ring->read_index, 0u);
}

void MidiResetOutRing(DEVICE_MIDI_BUFFER* ring, uint32_t factor) {
    const uint32_t mask = SanePacingMask(std::clamp(factor, 1u, kMidiPacingSlots) - 1);
    Store(ring->write_index, 0u);
    Store(ring->read_index, 0u);
    Store(ring->pacing_free, mask + 1);
    Store(ring->pacing_mask, mask);
    Store(ring->pacing_index, 0u);
    Store(ring->pacing_oldest, 0u);
    Store(ring->pacing_window, MidiPacingWindowTicks(mask + 1));
    Store(ring->last_time, uint64_t{0});
}

int MidiLabelByteCount(uint8_t label) {
    if (label < kMidiLabelNoData || label > kMidiLabelThreeBytes) {
        return -1;
    }
    return label - kMidiLabelNoData;
}

uint32_t MidiWireQuadlet(uint8_t label, uint8_t b1, uint8_t b2, uint8_t b3) {
    const uint8_t wire[4] = {label, b1, b2, b3};
    uint32_t quadlet;
    std::memcpy(&quadlet, wire, sizeof quadlet);
    return quadlet;
}

VorlMidiInCounts MidiStoreQuadlet(DEVICE_MIDI_BUFFER* ring, uint64_t timeNs, uint32_t quadlet) {
    uint8_t wire[4];
    std::memcpy(wire, &quadlet, sizeof wire);
    VorlMidiInCounts counts;
    const int count = MidiLabelByteCount(wire[0]);
    if (count < 0) {
        counts.refused = 1;
        return counts;
    }
    if (ring == nullptr || count == 0) {
        return counts;
    }
    // The driver is this ring's only producer, but the client can write write_index too.
    uint32_t write = Load(ring->write_index) & kMidiRingIndexMask;
    const uint32_t read = Load(ring->read_index, std::memory_order_acquire) & kMidiRingIndexMask;
    for (int i = 1; i <= count; ++i) {
        if (NextIndex(write) == read) {
            counts.dropped += static_cast<uint32_t>(count + 1 - i);
            break;
        }
        Store(ring->bytes[write], wire[i]);
        Store(ring->byte_time[write], timeNs);
        write = NextIndex(write);
        ++counts.stored;
    }
    if (counts.stored != 0) {
        Store(ring->write_index, write, std::memory_order_release);
    }
    return counts;
}

void MidiFreePacingSlots(DEVICE_MIDI_BUFFER* ring, uint32_t presentationTime) {
    if (ring == nullptr) {
        return;
    }
    const uint32_t mask = SanePacingMask(Load(ring->pacing_mask));
    const uint32_t slots = mask + 1;
    uint32_t free = std::min(Load(ring->pacing_free), slots);
    // The slots in use are the (slots - free) before pacing_index. The oldest of them follows
    // from that rather than from pacing_oldest, so that no stored value can make the three
    // disagree and let bytes leave unpaced.
    const uint32_t index = Load(ring->pacing_index) & mask;
    uint32_t oldest = (index - (slots - free)) & mask;
    const uint32_t window = Load(ring->pacing_window);
    // Bounded by the slots in use, at most kMidiPacingSlots.
    while (free < slots) {
        const int32_t age = extOffsetDiff(presentationTime, Load(ring->pacing_times[oldest]));
        if (age >= 0 && static_cast<uint32_t>(age) <= window) {
            break;
        }
        ++free;
        oldest = (oldest + 1) & mask;
    }
    Store(ring->pacing_free, free);
    Store(ring->pacing_oldest, oldest);
}

uint32_t MidiTakeQuadlet(DEVICE_MIDI_BUFFER* ring, uint32_t presentationTime, uint64_t nowNs) {
    const uint32_t noData = MidiWireQuadlet(kMidiLabelNoData, 0, 0, 0);
    if (ring == nullptr) {
        return noData;
    }
    const uint32_t write = Load(ring->write_index, std::memory_order_acquire) & kMidiRingIndexMask;
    const uint32_t readFound = Load(ring->read_index) & kMidiRingIndexMask;
    if (write == readFound) {
        return noData;
    }
    const uint32_t mask = SanePacingMask(Load(ring->pacing_mask));
    const uint32_t free = std::min(Load(ring->pacing_free), mask + 1);
    if (free == 0) {
        return noData;
    }
    const uint32_t head = SkipSent(*ring, readFound, write);
    const uint64_t due = head != write ? Load(ring->byte_time[head]) : kMidiTimeAtOnce;
    if (head == write || !IsDue(due, nowNs)) {
        // The head waits for its time; only entries already marked sent are given back.
        if (head != readFound) {
            Store(ring->read_index, head, std::memory_order_release);
        }
        return noData;
    }
    const uint8_t byte = Load(ring->bytes[head]);
    Store(ring->byte_time[head], kMidiTimeSent);
    if (due != kMidiTimeAtOnce) {
        Store(ring->last_time, due);
    }
    const uint32_t slot = Load(ring->pacing_index) & mask;
    Store(ring->pacing_times[slot], presentationTime);
    Store(ring->pacing_free, free - 1);
    Store(ring->pacing_index, (slot + 1) & mask);
    Store(ring->read_index, SkipSent(*ring, NextIndex(head), write), std::memory_order_release);
    return MidiWireQuadlet(kMidiLabelOneByte, byte, 0, 0);
}
