// The packet engines' cost per data packet with MIDI on two ports, at DBS 17 (48 kHz, 16
// channels and MIDI). `rings:0` is the same stream whose ports have no ring, so no MIDI byte
// moves; `rings:2` gives both ports a ring.
//
// Transmit: FillFirewireBuffers on a send stream whose two MIDI-out rings always hold bytes due
// at once, so every block of ports 0 and 1 takes a byte whenever the device's pacing lets it
// (factor 8, 3093 bytes a second a port). The client's side, topping the rings up after each
// group with what left, is timed with it: a store or two a byte. Receive: ReadFirewireBuffers
// on the timing reference, every block of ports 0 and 1 carrying one byte that the engine
// stores in the port's MIDI-in ring; the client reads each ring empty after each group.
#include "bench/StreamBenchRig.h"
#include "kext/VorlStreamFormat.h"
#include "shared/vorl_midi_buffer.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

using olbin::bench::ReceiveRig;
using olbin::bench::SendRig;
using olbin::bench::Shape;
using olbin::bench::TimeGroups;

constexpr Shape kShape{48000, 16};
// The streams' MIDI ports; the benchmark's argument says how many of them have a ring.
constexpr uint32_t kPorts = 2;

uint32_t Queued(const DEVICE_MIDI_BUFFER& ring) {
    return (ring.write_index - ring.read_index) & kMidiRingIndexMask;
}

// Fills the ring up to one entry short of its read index with bytes due at once, as a client
// writes them. Returns the bytes written.
uint32_t QueueBytes(DEVICE_MIDI_BUFFER& ring) {
    const uint32_t stop = (ring.read_index + kMidiRingIndexMask) & kMidiRingIndexMask;
    uint32_t w = ring.write_index & kMidiRingIndexMask;
    uint32_t written = 0;
    for (; w != stop; w = (w + 1) & kMidiRingIndexMask, ++written) {
        ring.bytes[w] = 0xF8;
        ring.byte_time[w] = kMidiTimeAtOnce;
    }
    ring.write_index = w;
    return written;
}

void SetDataPacketCounters(benchmark::State& state, uint64_t dataPackets, uint64_t midiBytes) {
    state.counters["ns_per_data_packet"] = benchmark::Counter(
        double(dataPackets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["midi_bytes_per_data_packet"] =
        dataPackets == 0 ? 0.0 : double(midiBytes) / double(dataPackets);
}

uint32_t QueueBytes(std::vector<DEVICE_MIDI_BUFFER>& rings) {
    uint32_t written = 0;
    for (DEVICE_MIDI_BUFFER& ring : rings) {
        written += QueueBytes(ring);
    }
    return written;
}

uint32_t Queued(const std::vector<DEVICE_MIDI_BUFFER>& rings) {
    uint32_t queued = 0;
    for (const DEVICE_MIDI_BUFFER& ring : rings) {
        queued += Queued(ring);
    }
    return queued;
}

void TransmitMidi(benchmark::State& state) {
    const auto ringPorts = static_cast<uint32_t>(state.range(0));
    SendRig rig(kShape, kPorts, ringPorts);
    // One ring first: the MIDI quadlets go into the data packets two groups ahead, which need
    // their presentation times, so that what follows is the steady state.
    QueueBytes(rig.midi_rings);
    uint32_t warmUpBytes = 0;
    for (uint32_t g = 0; g < rig.s.group_count; ++g) {
        rig.FillNextGroup();
        warmUpBytes += QueueBytes(rig.midi_rings);
    }
    if (ringPorts != 0 && warmUpBytes == 0) {
        state.SkipWithError("no MIDI byte left");
        return;
    }
    const uint32_t queuedBefore = Queued(rig.midi_rings);
    uint64_t written = 0;
    uint64_t dataPackets = 0;
    TimeGroups(state, rig.s.packets_per_group, [&] {
        const ISOCH_GROUP_INFO& group = rig.s.groups[rig.group];
        rig.FillNextGroup();
        for (uint32_t i = 0; i < rig.s.packets_per_group; ++i) {
            dataPackets += group.packets[i].presentation_time != 0xFFFFFFFF ? 1 : 0;
        }
        written += QueueBytes(rig.midi_rings);
    });
    SetDataPacketCounters(state, dataPackets, written + queuedBefore - Queued(rig.midi_rings));
}

void ReceiveMidi(benchmark::State& state) {
    const auto ringPorts = static_cast<uint32_t>(state.range(0));
    ReceiveRig rig(kShape, kPorts, ringPorts);
    if (!rig.WarmUp()) {
        state.SkipWithError("the ring did not read cleanly");
        return;
    }
    uint64_t stored = 0;
    uint64_t dataPackets = 0;
    TimeGroups(state, rig.s.packets_per_group, [&] {
        const ISOCH_GROUP_INFO& group = rig.s.groups[rig.group];
        rig.ReadNextGroup();
        for (uint32_t i = 0; i < rig.s.packets_per_group; ++i) {
            dataPackets +=
                group.packets[i].payload[kReceivePrefixBytes + 5] != iec61883::kFdfNoData;
        }
        stored += Queued(rig.midi_rings);
        rig.DrainMidi();
    });
    if ((ringPorts != 0 && stored == 0) || rig.world.manager.m->rx_errors != 0) {
        state.SkipWithError("no MIDI byte stored");
        return;
    }
    SetDataPacketCounters(state, dataPackets, stored);
}

} // namespace

BENCHMARK(TransmitMidi)->ArgName("rings")->Arg(0)->Arg(kPorts);
BENCHMARK(ReceiveMidi)->ArgName("rings")->Arg(0)->Arg(kPorts);

BENCHMARK_MAIN();
