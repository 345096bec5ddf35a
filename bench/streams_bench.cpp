// The packet engines' cost per packet: FillFirewireBuffers on a send group and
// ReadFirewireBuffers on a receive group, at DBS 17 (48 kHz, 16 channels and MIDI) and DBS 65
// (96 kHz, 64 channels and MIDI), with the worst group against the group's period (12 packets,
// 1.5 ms).
//
// The streams are built here rather than by the driver's allocation: a DBS 65 packet at 96 kHz
// holds 4168 bytes, more than an S800 packet may carry (4096), so the platform refuses its DCLs.
// The engines only need the records, the packet memory and DCLs to point branches at; the DCLs
// here carry 8-byte ranges. The send stream runs against a locked reference with a constant
// spacing; the receive stream is the reference itself, reading a ring of continuous packets
// into a bound engine buffer, as it does when the engine runs.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"
#include "platform/firewire/CycleTimer.h"
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IOFWDCL.h"
#include "platform/firewire/IOFWDCLPool.h"
#include "platform/kernel/Machine.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using olbin::firewire::CycleTimer;
using olbin::firewire::FireWireIsochBus;

constexpr uint32_t kSpacingTicks = 4096; // 48 kHz and 96 kHz alike: 8 or 16 frames a SYT

struct Shape {
    uint32_t rate;
    uint32_t audio;
};

Shape ShapeOf(int64_t dbs) {
    return dbs == 65 ? Shape{96000, 64} : Shape{48000, 16};
}

// A never-started bus manager at `rate` with a locked reference and a running engine.
struct Manager {
    explicit Manager(uint32_t rate) {
        m = new OlbinFirewire();
        m->requested_rate = rate;
        m->op_mode = 1;
        m->AdoptRequestedStreaming();
        m->timing.Reset(rate);
        m->timing.timing_reference_stream = kNoReferenceStream;
        engine = OSTypeAlloc(OlbinFirewireAudioEngine);
        engine->init(nullptr, m);
        m->engine = engine;
        m->engine_running = 1;
    }
    ~Manager() {
        m->engine = nullptr;
        engine->release();
        m->release();
    }
    void Lock() {
        VorlClockRecovery& t = m->timing;
        std::fill(std::begin(t.syt_delta_ring), std::end(t.syt_delta_ring), kSpacingTicks);
        t.syt_delta_sum = kSpacingTicks * kSytDeltaSumSpan;
        t.syt_delta_average = kSpacingTicks;
        t.reference_locked = 1;
        t.reference_cycle_time = CycleTimer::register_value(1000);
    }
    OlbinFirewire* m;
    OlbinFirewireAudioEngine* engine;
};

// The simulated machine of one benchmark, its bus and a manager at the shape's rate.
struct World {
    explicit World(Shape benchShape)
        : shape(benchShape), bus(machine.scheduler()), manager(benchShape.rate) {}
    // Makes `s` a fresh stream record of `type` with the shape's channels and one MIDI port.
    void ResetStream(_VORL_STREAM_STRUCT& s, VORL_STREAM_TYPE type) {
        s = _VORL_STREAM_STRUCT{};
        s.type = type;
        s.owner = manager.m;
        s.audio_channels = shape.audio;
        s.has_midi = 1;
        s.midi_ports = 1;
        s.dbs = shape.audio + 1;
    }
    Shape shape;
    olbin::kernel::Machine machine;
    olbin::kernel::Machine::Scope scope{machine};
    FireWireIsochBus bus;
    Manager manager;
};

// The memory, packets, groups and DCLs of one ring, wired into a stream record.
struct Ring {
    Ring(OlbinFirewire& m, FireWireIsochBus& bus, _VORL_STREAM_STRUCT& s, bool send) {
        const VorlStreamGeometry g = StreamGeometry(m.current_rate, s.audio_channels, true, false);
        s.group_count = send ? m.current_send_groups : m.current_recv_groups;
        s.packets_per_group =
            send ? m.current_send_packets_per_group : m.current_recv_packets_per_group;
        s.packet_count = s.group_count * s.packets_per_group;
        s.packet_size = send ? g.send_payload_bytes : g.receive_slot_bytes;
        s.frames_per_packet = g.frames_per_packet;
        s.syt_interval = g.syt_interval;
        MakeCipTemplate(s.cip_template, 2, g.wire_dbs, g.fdf);
        memory.assign(std::size_t{s.packet_count} * (s.packet_size + 8), 0);
        packets.resize(s.packet_count);
        groups.resize(s.group_count);
        dcls_data.resize(s.packet_count);
        dcls_empty.resize(s.packet_count);
        buffers.resize(s.packet_count);
        pool = bus.createDCLPool(2 * s.packet_count);
        for (uint32_t n = 0; n < s.packet_count; ++n) {
            ISOCH_PACKET_INFO& p = packets[n];
            p.payload = memory.data() + std::size_t{n} * s.packet_size;
            p.header_only = memory.data() + std::size_t{s.packet_count} * s.packet_size + 8 * n;
            p.time_stamp = 0xFFFFFFFF;
            p.presentation_time = 0xFFFFFFFF;
            IOVirtualRange range{reinterpret_cast<IOVirtualAddress>(p.header_only), 8};
            p.header_dcl = pool->allocateSendPacket(1, &range);
            p.data_dcl = pool->allocateSendPacket(1, &range);
        }
        for (uint32_t n = 0; n < s.packet_count; ++n) {
            const ISOCH_PACKET_INFO& before = packets[(n + s.packet_count - 1) % s.packet_count];
            dcls_data[n] = before.data_dcl;
            dcls_empty[n] = before.header_dcl;
        }
        for (uint32_t k = 0; k < s.group_count; ++k) {
            const uint32_t first = k * s.packets_per_group;
            groups[k] = ISOCH_GROUP_INFO{
                0, &packets[first], k, nullptr, &dcls_data[first], &dcls_empty[first], &s};
        }
        s.packets = packets.data();
        s.groups = groups.data();
        s.jump_list_data = dcls_data.data();
        s.jump_list_empty = dcls_empty.data();
        s.data_packet_buffers = buffers.data();
    }
    ~Ring() { pool->release(); }
    std::vector<uint8_t> memory;
    std::vector<ISOCH_PACKET_INFO> packets;
    std::vector<ISOCH_GROUP_INFO> groups;
    std::vector<IOFWDCL*> dcls_data;
    std::vector<IOFWDCL*> dcls_empty;
    std::vector<uint8_t*> buffers;
    IOFWDCLPool* pool;
};

// Times each group and reports the cost per packet, and the slowest groups against the group's
// period: the 99.9th percentile and the maximum (which on a shared machine is mostly the
// operating system's preemption, not the engine).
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

void TransmitFill(benchmark::State& state) {
    World world(ShapeOf(state.range(0)));
    OlbinFirewire& m = *world.manager.m;
    _VORL_STREAM_STRUCT& s = m.send_streams[0];
    world.ResetStream(s, kStreamTypeSend);
    s.expected_send_time = 0xFFFFFFFF;
    s.next_presentation_time = 0xFFFFFFFF;
    s.syt_read_index = 0xFFFF;
    s.phase_threshold = 409;
    s.state = kStreamStateRunning;
    Ring ring(m, world.bus, s, true);
    m.send_stream_count = 1;
    world.manager.Lock();
    uint64_t cycle = 1000;
    uint32_t k = 0;
    TimeGroups(state, s.packets_per_group, [&] {
        ISOCH_GROUP_INFO& group = s.groups[k];
        for (uint32_t i = 0; i < s.packets_per_group; ++i) {
            group.packets[i].time_stamp = CycleTimer::register_value(cycle++);
        }
        m.FillFirewireBuffers(&group);
        k = (k + 1) % s.group_count;
    });
    benchmark::DoNotOptimize(m.tx_errors);
    m.send_stream_count = 0;
}

// Writes the ring as the link leaves it: one packet a cycle, three data packets to one empty,
// continuous DBCs and SYTs kSpacingTicks apart, every quadlet a sample.
void FillReceiveRing(_VORL_STREAM_STRUCT& s) {
    const uint32_t dbs = s.cip_template[1];
    const uint32_t blocks = s.frames_per_packet;
    uint8_t dbc = 0;
    uint64_t frameTicks = 0; // presentation time of the next data packet
    for (uint32_t n = 0; n < s.packet_count; ++n) {
        uint8_t* slot = s.packets[n].payload;
        const uint64_t cycle = 1000 + n;
        const uint32_t status = CycleTimer::cycle_time16(cycle);
        const bool data = frameTicks < (cycle - 1000 + 1) * kTicksPerCycle;
        const uint32_t length = data ? kCipHeaderBytes + blocks * dbs * 4 : kCipHeaderBytes;
        const uint32_t header = length << 16 | 1 << 14 | 0xA << 4;
        std::memcpy(slot, &status, 4);
        std::memcpy(slot + 4, &header, 4);
        uint8_t* cip = slot + kReceivePrefixBytes;
        std::memcpy(cip, s.cip_template, kCipHeaderBytes);
        cip[3] = dbc;
        if (!data) {
            cip[5] = kCipFdfNoData;
            continue;
        }
        const uint64_t ticks = 1000 * kTicksPerCycle + frameTicks + 2 * kTicksPerCycle;
        SetCipSyt(cip, static_cast<uint16_t>((ticks / kTicksPerCycle % 8000 & 0xF) << 12 |
                                             ticks % kTicksPerCycle));
        for (uint32_t q = 0; q < blocks * dbs; ++q) {
            uint8_t* quadlet = cip + kCipHeaderBytes + 4 * q;
            quadlet[0] = q % dbs == dbs - 1 ? 0x80 : 0x40;
            quadlet[1] = static_cast<uint8_t>(q);
            quadlet[2] = static_cast<uint8_t>(n);
            quadlet[3] = 0x11;
        }
        dbc = static_cast<uint8_t>(dbc + blocks);
        frameTicks += kSpacingTicks;
    }
}

void ReceiveRead(benchmark::State& state) {
    World world(ShapeOf(state.range(0)));
    OlbinFirewire& m = *world.manager.m;
    _VORL_STREAM_STRUCT& s = m.recv_streams[0];
    world.ResetStream(s, kStreamTypeReceive);
    s.expected_dbc = kNoExpectedDbc;
    s.phase = 0xFFFFFFFF;
    s.state = kStreamStateStarted;
    Ring ring(m, world.bus, s, false);
    std::vector<int32_t> samples(std::size_t{m.EngineBufferFrames()} * world.shape.audio);
    s.sample_buffer = samples.data();
    s.sample_buffer_size = static_cast<uint32_t>(samples.size() * 4);
    m.recv_stream_count = 1;
    m.timing.timing_reference_stream = 0;
    FillReceiveRing(s);
    uint32_t k = 0;
    uint64_t time = 1000000000;
    auto readGroup = [&] {
        s.groups[k].time = time;
        time += s.packets_per_group * 125000;
        m.ReadFirewireBuffers(&s.groups[k]);
        k = (k + 1) % s.group_count;
    };
    // One ring first: the reference locks and the stream takes its place in the engine buffer,
    // so the timed groups are the steady state.
    for (uint32_t g = 0; g < s.group_count; ++g) {
        readGroup();
    }
    if (m.rx_errors != 0 || s.refused_packets != 0 || s.position_valid == 0) {
        state.SkipWithError("the ring did not read cleanly");
        return;
    }
    TimeGroups(state, s.packets_per_group, readGroup);
    m.recv_stream_count = 0;
}

} // namespace

BENCHMARK(TransmitFill)->ArgName("dbs")->Arg(17)->Arg(65);
BENCHMARK(ReceiveRead)->ArgName("dbs")->Arg(17)->Arg(65);

BENCHMARK_MAIN();
