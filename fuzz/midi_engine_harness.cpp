/*
 * Runs one sending and one receiving stream over a simulated FireWire bus while input bytes are
 * written over their MIDI rings. ReadSetup chooses the format, then EngineWorld builds the
 * streams, opens their channels and starts them, in that order. WireCheck inspects what the send
 * stream puts on the bus, and MidiTalker supplies what the receive stream hears. Each step then
 * scribbles, runs some cycles and compares the area outside the rings with a copy taken after
 * set-up. Simulated time stands still while Scribble writes, so its changes fall between cycles.
 */
#include "fuzz/midi_engine_harness.h"

#include "kext/testing/DriverTestAccess.h"
#include "kext/VorlMidiArea.h"
#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IOFWIsochPort.h"
#include "platform/firewire/IOFWLocalIsochPort.h"
#include "platform/firewire/IOFireWireIsochChannel.h"
#include "platform/firewire/IsochBusHooks.h"
#include "platform/kernel/Machine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace midi_fuzz {

namespace {

namespace fw = olbin::firewire;

constexpr uint32_t kSendChannel = 5;
constexpr uint32_t kReceiveChannel = 6;
constexpr uint32_t kRates[] = {48000, 96000, 192000};
constexpr uint32_t kMaxSteps = 8;
constexpr uint32_t kMaxCyclesPerStep = 1024;
// Bytes of a ring holding its indexes and pacing fields: most scribbles land there.
constexpr uint32_t kRingFieldBytes = offsetof(DEVICE_MIDI_BUFFER, byte_time);

// Reads the input front to back; past its end every read is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = v << 8 | byte();
        }
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The device's end of a channel: accepts exactly its channel, writes nothing.
class DevicePort : public IOFWIsochPort {
public:
    explicit DevicePort(uint32_t channel) : channel_(channel) { init(); }
    IOReturn getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) override {
        maxSpeed = kFWSpeed400MBit;
        // A mask with one bit set, 1 << 5 for channel 5, leaves channel allocation no other
        // choice. open relies on that when it attaches listeners and talkers by the same number.
        chanSupported = UInt64{1} << channel_;
        return kIOReturnSuccess;
    }
    IOReturn allocatePort(IOFWSpeed, UInt32) override { return kIOReturnSuccess; }
    IOReturn releasePort() override { return kIOReturnSuccess; }
    IOReturn start() override { return kIOReturnSuccess; }
    IOReturn stop() override { return kIOReturnSuccess; }

private:
    uint32_t channel_;
};

// Checks every MIDI quadlet the send stream puts on the wire.
class WireCheck : public fw::IsochListener {
public:
    explicit WireCheck(uint32_t audioQuadlets) : audio_(audioQuadlets) {}
    void isoch_receive(const fw::IsochCycle&, const fw::IsochPacketView& packet) override {
        const std::span<const uint8_t> p = packet.payload;
        // A packet no longer than the CIP header has no blocks to check. After a first failure the
        // rest are ignored, so the earliest is reported.
        if (p.size() <= kCipHeaderBytes || !failure.empty()) {
            return;
        }
        const uint32_t dbs = p[1];
        // The MIDI quadlet follows audio_ audio quadlets, so a block needs at least audio_ + 1.
        // This also stops a dbs of 0 before the division below.
        if (dbs <= audio_) {
            failure = "a data packet without a MIDI quadlet";
            return;
        }
        const size_t blocks = (p.size() - kCipHeaderBytes) / (size_t{dbs} * 4);
        for (size_t b = 0; b < blocks; ++b) {
            const uint8_t* q = p.data() + kCipHeaderBytes + (b * dbs + audio_) * 4;
            // Label 0x80 carries no byte, so the next must be 0; with 0x81 it is the MIDI byte and
            // is free. The last two bytes are 0 in both.
            const bool noData = q[0] == 0x80 && q[1] == 0;
            if (!(noData || q[0] == 0x81) || q[2] != 0 || q[3] != 0) {
                failure = "a malformed MIDI quadlet was sent";
                return;
            }
        }
    }
    std::string failure;

private:
    uint32_t audio_;
};

// The device's transmitter: packets in the receive stream's format (three data packets, then
// an empty one) whose MIDI quadlets, labels included, come from the input.
class MidiTalker : public fw::IsochTalker {
public:
    // The stream must already have its CIP template and packet size, so build_streams comes first.
    // blocks_ is computed from dbs_, which must stay declared before it. Dual-wire doubles the
    // audio quadlets in a block.
    MidiTalker(const _VORL_STREAM_STRUCT& r, std::vector<uint8_t> midi)
        : dbs_(r.cip_template[1]), fdf_(r.cip_template[5]),
          audio_(r.dual_wire ? 2 * r.audio_channels : r.audio_channels),
          blocks_((r.packet_size - kReceivePrefixBytes - kCipHeaderBytes) / (dbs_ * 4)),
          midi_(std::move(midi)) {}

    bool isoch_transmit(const fw::IsochCycle& cycle, uint32_t,
                        fw::IsochPacketBuffer& packet) override {
        const bool data = cycle.cycle % 4 != 3;
        const uint32_t blocks = data ? blocks_ : 0;
        const uint32_t length = kCipHeaderBytes + blocks * dbs_ * 4;
        // Returns before dbc_ and next_ move, so a packet that does not fit leaves no gap in the
        // block count.
        if (packet.payload.size() < length) {
            return false;
        }
        uint8_t* out = packet.payload.data();
        const uint8_t cip[kCipHeaderBytes] = {3,    static_cast<uint8_t>(dbs_),  0,    dbc_,
                                              0x90, data ? fdf_ : uint8_t{0xFF}, 0xFF, 0xFF};
        std::memcpy(out, cip, sizeof cip);
        for (uint32_t b = 0; b < blocks; ++b) {
            uint8_t* block = out + kCipHeaderBytes + b * dbs_ * 4;
            std::memset(block, 0, dbs_ * 4);
            for (uint32_t q = 0; q < audio_; ++q) {
                block[q * 4] = 0x40;
            }
            // midi_ is repeated endlessly. Its length is a multiple of 4, so a group of four input
            // bytes stays together as one quadlet, label first. When it is empty, the memset above
            // leaves zeros.
            for (uint32_t k = 0; k < 4 && !midi_.empty(); ++k) {
                block[audio_ * 4 + k] = midi_[next_++ % midi_.size()];
            }
        }
        dbc_ = static_cast<uint8_t>(dbc_ + blocks);
        packet.length = length;
        packet.tag = 1;
        packet.sy = 0;
        return true;
    }

private:
    uint32_t dbs_;
    uint8_t fdf_;
    uint32_t audio_;
    uint32_t blocks_;
    std::vector<uint8_t> midi_;
    size_t next_ = 0;
    uint8_t dbc_ = 0;
};

struct StreamSetup {
    uint32_t rate;
    bool dual_wire;
    uint32_t audio;
    uint32_t send_ports;
    uint32_t receive_ports;
    uint32_t first_port; // the slot's ring the streams' port 0 gets
    uint32_t factor;
    uint32_t slot;
};

// Three bytes decide everything, some bits serving twice. With a = 0x86 (134), 134 % 3 = 2 gives
// 192000, the top bit gives dual-wire and (134 >> 2) % 5 = 3 gives the audio count, so a block on
// the wire has 6 audio quadlets.
StreamSetup ReadSetup(Input& in) {
    const uint8_t a = in.byte();
    const uint8_t b = in.byte();
    const uint8_t c = in.byte();
    StreamSetup s;
    s.rate = kRates[a % 3];
    s.dual_wire = s.rate > 96000 && (a & 0x80) != 0;
    s.audio = (a >> 2) % 5;
    s.send_ports = 1 + b % 8;
    s.receive_ports = 1 + (b >> 3) % 8;
    s.first_port = c % kMidiBuffersPerSlot;
    s.factor = (c & 0x80) != 0 ? 8 : 2;
    s.slot = (c >> 4) % pelm::vorl::kDeviceSlots;
    return s;
}

// One bus manager that was never started, its two streams on channels of a simulated bus.
class EngineWorld {
public:
    EngineWorld(const StreamSetup& setup, uint8_t* area)
        : bus_(std::make_unique<fw::FireWireIsochBus>(machine_.scheduler())), setup_(setup),
          area_(area, kMidiAreaSize) {
        manager_ = new OlbinFirewire();
        OlbinFirewire& m = *manager_;
        m.local_node_id = 0xFFC2;
        m.release_writes = 1;
        gSAOlbinFirewire = 0;
        gCACOlbinFirewire = 0;
        m.requested_rate = setup.rate;
        m.requested_clock = SampleRateToIndex(setup.rate);
        m.op_mode = 1;
        // The requested values are copied into the current fields by hand, after this call has
        // run. build reads current_rate, so streams can be built only once that is done.
        m.UpdateIsochBufferParams();
        m.current_rate = setup.rate;
        m.current_clock = m.requested_clock;
        m.current_send_groups = m.requested_send_groups;
        m.current_send_packets_per_group = m.requested_send_packets_per_group;
        m.current_recv_groups = m.requested_recv_groups;
        m.current_recv_packets_per_group = m.requested_recv_packets_per_group;
        m.timing.Reset(setup.rate);
        m.timing.timing_reference_stream = kNoReferenceStream;
        m.midi_client_registered = 1;
    }

    ~EngineWorld() {
        // Listeners and talkers come off the bus first, while they still exist and before
        // StopStreaming runs. The manager is released last because the stop thread uses it.
        gSAOlbinFirewire = 0;
        for (auto& [channel, listener] : listeners_) {
            bus_->remove_listener(channel, *listener);
        }
        for (auto& [channel, talker] : talkers_) {
            bus_->remove_talker(channel, *talker);
        }
        gCACOlbinFirewire = 0;
        OlbinFirewire* m = manager_;
        machine_.run_thread(
            "stop", [m] { m->StopStreaming(false); }, std::chrono::seconds(5));
        manager_->release();
    }

    OlbinFirewire& manager() { return *manager_; }
    olbin::kernel::Machine& machine() { return machine_; }

    // Builds both streams as AllocateStreams would and gives their ports their rings.
    bool build_streams() {
        send_ = build(kStreamTypeSend, setup_.send_ports);
        receive_ = build(kStreamTypeReceive, setup_.receive_ports);
        return send_ != nullptr && receive_ != nullptr;
    }
    _VORL_STREAM_STRUCT& send() { return *send_; }
    _VORL_STREAM_STRUCT& receive() { return *receive_; }

    bool open(_VORL_STREAM_STRUCT& s, uint32_t channel, fw::IsochListener* listener,
              fw::IsochTalker* talker) {
        s.channel = bus_->createIsochChannel(true, 100, kFWSpeed400MBit);
        if (s.channel == nullptr) {
            return false;
        }
        auto* device = new DevicePort(channel);
        // Needs the local port made by build. It talks for a send stream and listens for a receive
        // stream, with the DevicePort in the opposite role.
        if (s.type == kStreamTypeSend) {
            s.channel->setTalker(s.local_port);
            s.channel->addListener(device);
        } else {
            s.channel->setTalker(device);
            s.channel->addListener(s.local_port);
        }
        device->release();
        // Listeners and talkers are attached only once the channel is allocated, and each is noted
        // so that the destructor can detach it.
        if (s.channel->allocateChannel() != kIOReturnSuccess) {
            return false;
        }
        if (listener != nullptr) {
            bus_->add_listener(channel, *listener);
            listeners_.emplace_back(channel, listener);
        }
        if (talker != nullptr) {
            bus_->add_talker(channel, *talker);
            talkers_.emplace_back(channel, talker);
        }
        return true;
    }

    // StartStreams, then a reference locked at 4096 ticks per SYT interval.
    bool start() {
        OlbinFirewire* m = manager_;
        if (!machine_.run_thread(
                "start", [m] { m->StartStreams(); }, std::chrono::seconds(1))) {
            return false;
        }
        gSAOlbinFirewire = 1;
        VorlClockRecovery& t = manager_->timing;
        // Writes the state of a lock that has already settled: each delta is 4096, the sum is 4096
        // times its span and the average agrees with both. Changing one value alone would
        // contradict the others.
        for (uint16_t& entry : t.syt_delta_ring) {
            entry = 4096;
        }
        t.syt_delta_sum = 4096 * kSytDeltaSumSpan;
        t.syt_delta_average = 4096;
        t.reference_syt_count = kReferenceLockCount + 1;
        t.reference_locked = 1;
        t.reference_cycle_time = bus_->cycle_time();
        return true;
    }

    // A FireWire cycle lasts 125 microseconds, so 8 cycles advance the machine by 1 ms.
    void run_cycles(uint64_t cycles) {
        machine_.run_for(
            olbin::kernel::Nanos(static_cast<int64_t>(cycles * fw::kCycleNanoseconds)));
    }

private:
    _VORL_STREAM_STRUCT* build(uint32_t type, uint32_t ports) {
        OlbinFirewire& m = *manager_;
        const bool send = type == kStreamTypeSend;
        _VORL_STREAM_STRUCT& s = send ? m.send_streams[0] : m.recv_streams[0];
        s = _VORL_STREAM_STRUCT{};
        s.type = type;
        s.owner = &m;
        s.isoch_bus = bus_.get();
        s.device_slot = setup_.slot;
        s.audio_channels = setup_.audio;
        s.has_midi = 1;
        s.midi_ports = ports;
        s.dbs = setup_.audio + 1;
        s.syt_interval = GetSYTIntervalBySampleRate(m.current_rate);
        s.dual_wire = setup_.dual_wire ? 1 : 0;
        if (send) {
            s.expected_send_time = 0xFFFFFFFF;
            s.next_presentation_time = 0xFFFFFFFF;
            // A tenth of a SYT interval in ticks: at 48000 with an interval of 8, 8 * 24576000 /
            // 480000 = 409, the fraction dropped.
            s.phase_threshold = s.syt_interval * kTicksPerSecond / (m.current_rate * 10);
            s.phase_min = INT32_MAX;
            s.phase_max = INT32_MIN;
            area_.AssignOutRings(setup_.slot, setup_.first_port, ports, setup_.factor,
                                 s.midi_buffers);
        } else {
            s.expected_dbc = kNoExpectedDbc;
            s.phase = 0xFFFFFFFF;
            area_.AssignInRings(setup_.slot, setup_.first_port, ports, s.midi_buffers);
        }
        // Comes before the local port, which is created from the stream's leader and task_info. A
        // failure here or there returns before the stream is counted.
        if ((send ? m.PrepareSendDCLs(&s) : m.PrepareRecvDCLs(&s)) != kIOReturnSuccess) {
            return nullptr;
        }
        s.local_port = bus_->createLocalIsochPort(send, &s.leader, &s.task_info);
        if (s.local_port == nullptr) {
            return nullptr;
        }
        const VorlStreamGeometry g =
            StreamGeometry(m.current_rate, setup_.audio, true, setup_.dual_wire);
        // A receive stream's packets come from node 3, the number MidiTalker writes in its header.
        MakeCipTemplate(s.cip_template, send ? m.local_node_id : 3, g.wire_dbs, g.fdf);
        ++(send ? m.send_stream_count : m.recv_stream_count);
        return &s;
    }

    // Declaration order matters: bus_ uses the machine's scheduler, so the machine is built before
    // it and destroyed after it.
    olbin::kernel::Machine machine_;
    olbin::kernel::Machine::Scope scope_{machine_};
    std::unique_ptr<fw::FireWireIsochBus> bus_;
    StreamSetup setup_;
    VorlMidiArea area_;
    OlbinFirewire* manager_ = nullptr;
    _VORL_STREAM_STRUCT* send_ = nullptr;
    _VORL_STREAM_STRUCT* receive_ = nullptr;
    std::vector<std::pair<uint32_t, fw::IsochListener*>> listeners_;
    std::vector<std::pair<uint32_t, fw::IsochTalker*>> talkers_;
};

// The byte ranges of the area that the streams' rings cover, in area order.
std::vector<std::pair<size_t, size_t>> RingRanges(const uint8_t* area,
                                                  const _VORL_STREAM_STRUCT& send,
                                                  const _VORL_STREAM_STRUCT& receive) {
    std::vector<std::pair<size_t, size_t>> ranges;
    for (const _VORL_STREAM_STRUCT* s : {&send, &receive}) {
        for (DEVICE_MIDI_BUFFER* ring : s->midi_buffers) {
            if (ring != nullptr) {
                const size_t at = static_cast<size_t>(reinterpret_cast<uint8_t*>(ring) - area);
                ranges.emplace_back(at, at + sizeof(DEVICE_MIDI_BUFFER));
            }
        }
    }
    // ChangedOutside walks the ranges once from the front and needs them sorted by start.
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// Whether the area differs from `before` anywhere outside `ranges`.
bool ChangedOutside(const uint8_t* area, const std::vector<uint8_t>& before,
                    const std::vector<std::pair<size_t, size_t>>& ranges) {
    size_t from = 0;
    for (const auto& [start, end] : ranges) {
        // Compares just the gap before each range. With ranges 100 to 200 and 200 to 300 the
        // second has no gap and is skipped; the tail after the last range is compared at the end.
        if (start > from && std::memcmp(area + from, before.data() + from, start - from) != 0) {
            return true;
        }
        from = std::max(from, end);
    }
    return std::memcmp(area + from, before.data() + from, kMidiAreaSize - from) != 0;
}

// Writes input bytes over one of the streams' rings, mostly over its indexes and pacing fields,
// sometimes due times near the uptime, sometimes proper client bytes.
void Scribble(Input& in, const _VORL_STREAM_STRUCT& send, const _VORL_STREAM_STRUCT& receive,
              uint64_t nowNs) {
    // One byte picks everything: bit 0 the stream, the bits above it the port, and (what >> 4) % 4
    // the kind. 0x25 picks the send stream and kind 2, a due time.
    const uint8_t what = in.byte();
    const _VORL_STREAM_STRUCT& s = (what & 1) != 0 ? send : receive;
    DEVICE_MIDI_BUFFER* ring = s.midi_buffers[(what >> 1) % kMidiPortsPerStream];
    if (ring == nullptr) {
        return;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(ring);
    switch ((what >> 4) % 4) {
    case 0:
    case 1: {
        const uint32_t at = in.byte() % kRingFieldBytes;
        const uint32_t count = 1 + in.byte() % 8;
        // Writes 1 to 8 bytes but stops at byte_time, so the entries stay as they were.
        for (uint32_t i = 0; i < count && at + i < kRingFieldBytes; ++i) {
            bytes[at + i] = in.byte();
        }
        break;
    }
    case 2: {
        // A due time a little before or after now, or far ahead.
        const uint32_t entry = (uint32_t{in.byte()} << 2 | in.byte()) % kMidiRingEntries;
        // 32 signed bits times 4 reach about 8.6 s either way. Soon after the start, a negative
        // lead can pass zero and turn into a huge unsigned time.
        const int64_t leadNs = int64_t{static_cast<int32_t>(in.u32())} * 4;
        ring->byte_time[entry] = static_cast<uint64_t>(static_cast<int64_t>(nowNs) + leadNs);
        break;
    }
    default: {
        const uint32_t count = in.byte() % 32;
        for (uint32_t i = 0; i < count; ++i) {
            // Masked because an earlier scribble may have left any value; the index is stored
            // last, after the entry it makes visible.
            const uint32_t w = ring->write_index & kMidiRingIndexMask;
            ring->bytes[w] = in.byte();
            ring->byte_time[w] = (in.byte() & 3) == 0 ? nowNs + in.byte() * 100000ull : 0;
            ring->write_index = (w + 1) & kMidiRingIndexMask;
        }
        break;
    }
    }
}

} // namespace

std::string RunMidiEngineHarness(const uint8_t* data, size_t size) {
    Input in(data, size);
    const StreamSetup setup = ReadSetup(in);
    // Exactly the mapped size, so a sanitizer sees any access past the area's end.
    auto memory = std::make_unique<uint64_t[]>(kMidiAreaSize / sizeof(uint64_t));
    auto* area = reinterpret_cast<uint8_t*>(memory.get());
    // A few stray bytes anywhere, and the received MIDI quadlets; short inputs spend little on
    // either and reach the steps.
    for (uint32_t i = in.byte() % 16; i > 0; --i) {
        // These bytes land before the streams exist, so they are part of the copy taken later and
        // do not count as a change.
        area[(in.u32() % kMidiAreaSize)] = in.byte();
    }
    std::vector<uint8_t> midi;
    for (uint32_t i = in.byte() % 16 * 4; i > 0; --i) {
        midi.push_back(in.byte());
    }

    // The bus's other ends outlive the world, which takes them off the bus as it ends.
    WireCheck wire(setup.dual_wire ? 2 * setup.audio : setup.audio);
    std::unique_ptr<MidiTalker> talker;
    EngineWorld world(setup, area);
    if (!world.build_streams()) {
        return "the streams could not be built";
    }
    _VORL_STREAM_STRUCT& send = world.send();
    _VORL_STREAM_STRUCT& receive = world.receive();
    // Made only now because its constructor reads the format from the built receive stream.
    talker = std::make_unique<MidiTalker>(receive, std::move(midi));
    if (!world.open(send, kSendChannel, &wire, nullptr) ||
        !world.open(receive, kReceiveChannel, nullptr, talker.get()) || !world.start()) {
        return "the streams could not be started";
    }
    const std::vector<std::pair<size_t, size_t>> ranges = RingRanges(area, send, receive);
    // Taken after set-up and before the cycles below, and not refreshed, so a lasting change
    // outside the rings stays visible to each later check.
    std::vector<uint8_t> before(area, area + kMidiAreaSize);
    // The first send ring goes out as pre-filled before the lock; data packets follow it.
    world.run_cycles(send.packet_count + 8);
    for (uint32_t step = 0; step < kMaxSteps && !in.empty(); ++step) {
        const uint32_t scribbles = in.byte() % 8;
        const auto now = static_cast<uint64_t>(world.machine().now().count());
        for (uint32_t i = 0; i < scribbles; ++i) {
            Scribble(in, send, receive, now);
        }
        // Runs 1 to 1024 cycles, at most 128 ms of simulated time.
        world.run_cycles(1 + (uint32_t{in.byte()} << 2 | in.byte() % 4) % kMaxCyclesPerStep);
        if (ChangedOutside(area, before, ranges)) {
            return "the engines wrote outside their rings";
        }
        if (!wire.failure.empty()) {
            return wire.failure;
        }
    }
    // Destroying the world on return stops the streams while wire, talker and the area still
    // exist.
    return {};
}

} // namespace midi_fuzz
