// What the packet-engine benchmarks share: a never-started bus manager at a rate with a locked
// reference and a running engine, stream records and packet rings built here rather than by the
// driver's allocation, a send and a receive stream ready to run group after group, and the
// timing of each group against the group's period.
//
// The streams are built here because a DBS 65 packet at 96 kHz holds 4168 bytes, more than an
// S800 packet may carry (4096), so the platform refuses its DCLs. The engines only need the
// records, the packet memory and DCLs to point branches at; the DCLs here carry 8-byte ranges.
#pragma once

#include "kext/testing/DriverTestAccess.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IOFWDCL.h"
#include "platform/firewire/IOFWDCLPool.h"
#include "platform/kernel/Machine.h"
#include "shared/vorl_midi_buffer.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <vector>

namespace olbin::bench {

inline constexpr uint32_t kSpacingTicks = 4096; // 48 kHz and 96 kHz alike: 8 or 16 frames a SYT
// MIDI pacing factor of the devices' send rings.
inline constexpr uint32_t kMidiPacingFactor = 8;

struct Shape {
    uint32_t rate;
    uint32_t audio;
};

// A never-started bus manager at `rate` with a locked reference and a running engine.
struct Manager {
    explicit Manager(uint32_t rate);
    ~Manager();
    void Lock();
    OlbinFirewire* m;
    OlbinFirewireAudioEngine* engine;
};

// The simulated machine of one benchmark, its bus and a manager at the shape's rate.
struct World {
    explicit World(Shape benchShape)
        : shape(benchShape), bus(machine.scheduler()), manager(benchShape.rate) {}
    // Makes `s` a fresh stream record of `type` with the shape's channels and `midiPorts` MIDI
    // ports (at least one: the blocks always carry a MIDI quadlet).
    _VORL_STREAM_STRUCT& ResetStream(_VORL_STREAM_STRUCT& s, VORL_STREAM_TYPE type,
                                     uint32_t midiPorts);
    Shape shape;
    olbin::kernel::Machine machine;
    olbin::kernel::Machine::Scope scope{machine};
    olbin::firewire::FireWireIsochBus bus;
    Manager manager;
};

// The memory, packets, groups and DCLs of one ring, wired into a stream record.
struct Ring {
    Ring(OlbinFirewire& m, olbin::firewire::FireWireIsochBus& bus, _VORL_STREAM_STRUCT& s,
         bool send);
    ~Ring();
    std::vector<uint8_t> memory;
    std::vector<ISOCH_PACKET_INFO> packets;
    std::vector<ISOCH_GROUP_INFO> groups;
    std::vector<IOFWDCL*> dcls_data;
    std::vector<IOFWDCL*> dcls_empty;
    std::vector<uint8_t*> buffers;
    IOFWDCLPool* pool;
};

// Send stream 0 running against the locked reference with a constant SYT spacing. Each of its
// first `ringPorts` MIDI ports has a MIDI-out ring, reset with the devices' pacing factor.
struct SendRig {
    SendRig(Shape shape, uint32_t midiPorts, uint32_t ringPorts);
    ~SendRig();
    // Stamps the next group's send times as the link writes them, one cycle a packet, and runs
    // FillFirewireBuffers on it.
    void FillNextGroup();
    World world;
    _VORL_STREAM_STRUCT& s;
    Ring ring;
    std::vector<DEVICE_MIDI_BUFFER> midi_rings;
    uint64_t cycle = 1000;
    uint32_t group = 0;
};

// Receive stream 0 as the timing reference, reading a ring of continuous packets (three data
// packets to one empty, continuous DBCs and SYTs) into a bound engine buffer. Each of its first
// `ringPorts` MIDI ports has a MIDI-in ring, and every block of those ports carries one byte.
struct ReceiveRig {
    ReceiveRig(Shape shape, uint32_t midiPorts, uint32_t ringPorts);
    ~ReceiveRig();
    // Runs ReadFirewireBuffers on the next group, a group period after the last.
    void ReadNextGroup();
    // Reads every MIDI byte stored so far, as a client does: each ring's read index moves to its
    // write index.
    void DrainMidi();
    // Reads one ring first: the reference locks and the stream takes its place in the engine
    // buffer, so that what follows is the steady state. False unless the ring read cleanly.
    bool WarmUp();
    World world;
    _VORL_STREAM_STRUCT& s;
    Ring ring;
    std::vector<int32_t> samples;
    std::vector<DEVICE_MIDI_BUFFER> midi_rings;
    uint64_t time = 1000000000;
    uint32_t group = 0;
};

// Times each call of `fn` (one group) and reports the cost per packet, and the slowest groups
// against the group's period: the 99.9th percentile and the maximum (which on a shared machine
// is mostly the operating system's preemption, not the engine).
template <typename Fn> void TimeGroups(benchmark::State& state, uint32_t packetsPerGroup, Fn fn) {
    std::vector<float> groupNs;
    groupNs.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const auto end = std::chrono::steady_clock::now();
        if (groupNs.size() < groupNs.capacity()) {
            groupNs.push_back(std::chrono::duration<float, std::nano>(end - start).count());
        }
    }
    state.counters["ns_per_packet"] =
        benchmark::Counter(double(state.iterations()) * packetsPerGroup,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["group_period_us"] = packetsPerGroup * 125.0;
    if (groupNs.empty()) {
        return;
    }
    std::sort(groupNs.begin(), groupNs.end());
    state.counters["p999_group_us"] = groupNs[groupNs.size() * 999 / 1000] / 1000;
    state.counters["max_group_us"] = groupNs.back() / 1000;
}

} // namespace olbin::bench
