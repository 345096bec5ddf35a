/*
 * Builds the manager, stream records and packet rings that the send and receive engines run on,
 * without starting a driver. Each rig resets its stream record first, then lets Ring add the
 * geometry and the memory pointers, then attaches the MIDI rings and makes the stream count to the
 * manager. After that each call handles one group and steps round the ring, while the send cycle
 * or receive time keeps rising. The record points into vectors the rig owns, so those must not be
 * resized.
 */
#include "bench/StreamBenchRig.h"

#include "kext/VorlMidiRings.h"
#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"
#include "platform/firewire/CycleTimer.h"

#include <cstring>

namespace olbin::bench {

using olbin::firewire::CycleTimer;

// The requested rate is set before AdoptRequestedStreaming runs. Ring later sizes itself from the
// manager's current_ fields, so a Manager must be complete before a Ring is built on it.
Manager::Manager(uint32_t rate) {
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

Manager::~Manager() {
    // Cleared first so that the manager does not hold a pointer to a released engine.
    m->engine = nullptr;
    engine->release();
    m->release();
}

void Manager::Lock() {
    VorlClockRecovery& t = m->timing;
    // Ring, sum and average must agree: with every delta 4096, the sum is 4096 times the span and
    // the average is 4096.
    std::fill(std::begin(t.syt_delta_ring), std::end(t.syt_delta_ring), kSpacingTicks);
    t.syt_delta_sum = kSpacingTicks * kSytDeltaSumSpan;
    t.syt_delta_average = kSpacingTicks;
    t.reference_locked = 1;
    // Cycle 1000 is also where SendRig starts stamping packets, so the first send times lie at the
    // reference.
    t.reference_cycle_time = CycleTimer::register_value(1000);
}

_VORL_STREAM_STRUCT& World::ResetStream(_VORL_STREAM_STRUCT& s, VORL_STREAM_TYPE type,
                                        uint32_t midiPorts) {
    // Wipes whatever an earlier rig or Ring left in the record, so this has to come before Ring
    // fills it.
    s = _VORL_STREAM_STRUCT{};
    s.type = type;
    s.owner = manager.m;
    s.audio_channels = shape.audio;
    s.has_midi = 1;
    s.midi_ports = midiPorts;
    // One quadlet per audio channel plus the MIDI quadlet: 16 channels give a DBS of 17.
    s.dbs = shape.audio + 1;
    return s;
}

Ring::Ring(OlbinFirewire& m, olbin::firewire::FireWireIsochBus& bus, _VORL_STREAM_STRUCT& s,
           bool send) {
    const VorlStreamGeometry g = StreamGeometry(m.current_rate, s.audio_channels, true, false);
    s.group_count = send ? m.current_send_groups : m.current_recv_groups;
    s.packets_per_group =
        send ? m.current_send_packets_per_group : m.current_recv_packets_per_group;
    s.packet_count = s.group_count * s.packets_per_group;
    s.packet_size = send ? g.send_payload_bytes : g.receive_slot_bytes;
    s.frames_per_packet = g.frames_per_packet;
    s.syt_interval = g.syt_interval;
    MakeCipTemplate(s.cip_template, 2, g.wire_dbs, g.fdf);
    // One allocation holds all payload slots followed by all 8-byte header-only packets. Header n
    // therefore lies at packet_count * packet_size + 8 * n.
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
        // Entry n names the DCLs of the packet before n, because their branches lead into packet
        // n. Entry 0 wraps to the last packet; adding packet_count before subtracting 1 keeps the
        // unsigned index from going below zero.
        const ISOCH_PACKET_INFO& before = packets[(n + s.packet_count - 1) % s.packet_count];
        dcls_data[n] = before.data_dcl;
        dcls_empty[n] = before.header_dcl;
    }
    for (uint32_t k = 0; k < s.group_count; ++k) {
        // A group is a window on the flat arrays: with 8 packets a group, group 3 starts at entry
        // 24.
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

Ring::~Ring() {
    // Both rigs declare the ring after the world, so the pool goes while its bus still exists.
    pool->release();
}

namespace {

// Fresh send stream 0, running, with no send time known yet.
_VORL_STREAM_STRUCT& FreshSendStream(World& world, uint32_t midiPorts) {
    _VORL_STREAM_STRUCT& s =
        world.ResetStream(world.manager.m->send_streams[0], kStreamTypeSend, midiPorts);
    s.expected_send_time = 0xFFFFFFFF;
    s.next_presentation_time = 0xFFFFFFFF;
    s.syt_read_index = 0xFFFF;
    s.phase_threshold = 409;
    s.state = kStreamStateRunning;
    return s;
}

// Fresh receive stream 0, started, with no DBC or phase known yet.
_VORL_STREAM_STRUCT& FreshReceiveStream(World& world, uint32_t midiPorts) {
    _VORL_STREAM_STRUCT& s =
        world.ResetStream(world.manager.m->recv_streams[0], kStreamTypeReceive, midiPorts);
    s.expected_dbc = kNoExpectedDbc;
    s.phase = 0xFFFFFFFF;
    s.state = kStreamStateStarted;
    return s;
}

// Writes the ring as the link leaves it: one packet a cycle, three data packets to one empty,
// continuous DBCs and SYTs kSpacingTicks apart, every audio quadlet a sample. The MIDI quadlet
// of a block of a port below `bytePorts` carries one byte, every other one no data.
void FillReceiveRing(_VORL_STREAM_STRUCT& s, uint32_t bytePorts) {
    const uint32_t dbs = s.cip_template[1];
    const uint32_t blocks = s.frames_per_packet;
    uint8_t dbc = 0;
    uint64_t frameTicks = 0; // presentation time of the next data packet
    for (uint32_t n = 0; n < s.packet_count; ++n) {
        uint8_t* slot = s.packets[n].payload;
        const uint64_t cycle = 1000 + n;
        const uint32_t status = CycleTimer::cycle_time16(cycle);
        // A data packet is due once its time falls before the end of this cycle. With 3072 ticks a
        // cycle, times 0, 4096 and 8192 fit cycles 0, 1 and 2; 12288 is not below 12288, so cycle
        // 3 is empty and cycle 4 carries it.
        const bool data = frameTicks < (cycle - 1000 + 1) * kTicksPerCycle;
        const uint32_t length = data ? kCipHeaderBytes + blocks * dbs * 4 : kCipHeaderBytes;
        // Isochronous header: length in the top 16 bits, tag 1 at bit 14, tcode 0xA at bit 4,
        // channel and sy zero.
        const uint32_t header = length << 16 | 1 << 14 | 0xA << 4;
        std::memcpy(slot, &status, 4);
        std::memcpy(slot + 4, &header, 4);
        uint8_t* cip = slot + kReceivePrefixBytes;
        std::memcpy(cip, s.cip_template, kCipHeaderBytes);
        cip[3] = dbc;
        if (!data) {
            cip[5] = iec61883::kFdfNoData;
            // An empty packet moves neither the block count nor the presentation time, so the next
            // data packet carries the same DBC.
            continue;
        }
        // Presentation lies two cycles past the stream's own time. The SYT keeps the low 4 bits of
        // the cycle and the 12-bit offset: the first packet falls on cycle 1002, offset 0, giving
        // 0xA000, and the second on cycle 1003, offset 1024, giving 0xB400.
        const uint64_t ticks = 1000 * kTicksPerCycle + frameTicks + 2 * kTicksPerCycle;
        SetCipSyt(cip, static_cast<uint16_t>((ticks / kTicksPerCycle % 8000 & 0xF) << 12 |
                                             ticks % kTicksPerCycle));
        for (uint32_t q = 0; q < blocks * dbs; ++q) {
            uint8_t* quadlet = cip + kCipHeaderBytes + 4 * q;
            const bool midi = q % dbs == dbs - 1;
            // The port follows the running block count rather than the place in the packet, so the
            // port sequence carries on from one packet to the next.
            const uint32_t port = (dbc + q / dbs) % kMaxStreamMidiPorts;
            quadlet[0] = !midi ? 0x40 : port < bytePorts ? kMidiLabelOneByte : kMidiLabelNoData;
            quadlet[1] = static_cast<uint8_t>(midi ? 0x90 : q);
            quadlet[2] = static_cast<uint8_t>(n);
            quadlet[3] = 0x11;
        }
        dbc = static_cast<uint8_t>(dbc + blocks);
        frameTicks += kSpacingTicks;
    }
}

} // namespace

SendRig::SendRig(Shape shape, uint32_t midiPorts, uint32_t ringPorts)
    : world(shape), s(FreshSendStream(world, midiPorts)),
      ring(*world.manager.m, world.bus, s, true), midi_rings(ringPorts) {
    // The ports from ringPorts up keep what ResetStream left in midi_buffers.
    for (uint32_t port = 0; port < ringPorts; ++port) {
        MidiResetOutRing(&midi_rings[port], kMidiPacingFactor);
        s.midi_buffers[port] = &midi_rings[port];
    }
    world.manager.m->send_stream_count = 1;
    world.manager.Lock();
}

SendRig::~SendRig() {
    benchmark::DoNotOptimize(world.manager.m->tx_errors);
    // Runs before the members are destroyed, so the manager stops counting the stream before its
    // ring memory goes.
    world.manager.m->send_stream_count = 0;
}

void SendRig::FillNextGroup() {
    ISOCH_GROUP_INFO& next = s.groups[group];
    for (uint32_t i = 0; i < s.packets_per_group; ++i) {
        // The cycle runs on while the group index wraps: with 8 packets a group, the first group
        // gets 1000 to 1007 and the next 1008 to 1015.
        next.packets[i].time_stamp = CycleTimer::register_value(cycle++);
    }
    world.manager.m->FillFirewireBuffers(&next);
    group = (group + 1) % s.group_count;
}

ReceiveRig::ReceiveRig(Shape shape, uint32_t midiPorts, uint32_t ringPorts)
    : world(shape), s(FreshReceiveStream(world, midiPorts)),
      ring(*world.manager.m, world.bus, s, false),
      samples(std::size_t{world.manager.m->EngineBufferFrames()} * shape.audio),
      midi_rings(ringPorts) {
    for (uint32_t port = 0; port < ringPorts; ++port) {
        MidiResetInRing(&midi_rings[port]);
        s.midi_buffers[port] = &midi_rings[port];
    }
    s.sample_buffer = samples.data();
    // The size is in bytes, four for each 32-bit sample.
    s.sample_buffer_size = static_cast<uint32_t>(samples.size() * 4);
    world.manager.m->recv_stream_count = 1;
    world.manager.m->timing.timing_reference_stream = 0;
    // Needs the payload pointers, packet count and CIP template that Ring put in the record, and
    // writes the packets just once; later laps read the same bytes again.
    FillReceiveRing(s, ringPorts);
}

ReceiveRig::~ReceiveRig() {
    world.manager.m->recv_stream_count = 0;
}

void ReceiveRig::ReadNextGroup() {
    s.groups[group].time = time;
    // 125000 ns is one bus cycle, so a group of 8 packets moves the time on by 1 ms.
    time += s.packets_per_group * 125000;
    world.manager.m->ReadFirewireBuffers(&s.groups[group]);
    group = (group + 1) % s.group_count;
}

void ReceiveRig::DrainMidi() {
    for (DEVICE_MIDI_BUFFER& ring : midi_rings) {
        ring.read_index = ring.write_index;
    }
}

bool ReceiveRig::WarmUp() {
    // One whole lap, which brings the group index back to where it was. MIDI is drained after each
    // group so that bytes do not pile up in the rings.
    for (uint32_t g = 0; g < s.group_count; ++g) {
        ReadNextGroup();
        DrainMidi();
    }
    return world.manager.m->rx_errors == 0 && s.refused_packets == 0 && s.position_valid != 0;
}

} // namespace olbin::bench
