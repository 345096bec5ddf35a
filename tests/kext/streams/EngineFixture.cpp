/*
 * Builds driver stream records by hand and runs them on a simulated isochronous bus, with a test's
 * recorder or talker at the far end. A test sets the rate, adds streams, opens their channels,
 * calls start and then advances virtual time. Streams live in the manager's own arrays, so the
 * references handed out point into the manager. Teardown detaches the test's hooks, stops
 * streaming on a machine thread and then releases the engine and the manager.
 */
#include "tests/kext/streams/EngineFixture.h"

#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"
#include "platform/firewire/IOFWIsochPort.h"
#include "platform/firewire/IOFWLocalIsochPort.h"
#include "platform/firewire/IOFireWireIsochChannel.h"

#include <gtest/gtest.h>

namespace olbin::driver_streams_test {

namespace {

// The device's end of a test channel: accepts exactly one channel number, writes nothing.
class PinnedDevicePort : public IOFWIsochPort {
public:
    // init() sets up the base object; the creator holds the first reference and drops it in
    // open_channel.
    explicit PinnedDevicePort(uint32_t channel) : channel_(channel) { init(); }
    IOReturn getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) override {
        maxSpeed = kFWSpeed400MBit;
        // One bit per channel, so channel 6 gives 0x40. The 64-bit operand matters, because
        // channels from 32 up would overflow a 32-bit shift.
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

} // namespace

uint32_t TicksOf(uint32_t cycleTime) {
    return tstampToOffsets(cycleTime) % kCycleTimerWrapTicks;
}

uint32_t SytTicks(uint32_t cycleTime, uint16_t syt) {
    // Rebuilds the 16-bit reference extendTstamp takes: the low three bits of the seconds above
    // the 13-bit cycle count. Second 9, cycle 100 gives 1 << 13 | 100 = 8292.
    const uint32_t cycle = cycleTime >> 12 & 0x1FFF;
    const uint16_t ref16 = static_cast<uint16_t>((cycleTime >> 25 & 7) << 13 | cycle);
    return TicksOf(extendTstamp(ref16, syt));
}

void WireRecorder::isoch_receive(const firewire::IsochCycle& cycle,
                                 const firewire::IsochPacketView& packet) {
    // The payload is copied, so the record stays valid after the bus moves on to its next packet.
    packets.push_back({cycle.cycle,
                       cycle.cycle_time,
                       packet.header,
                       {packet.payload.begin(), packet.payload.end()}});
}

EngineFixture::EngineFixture(firewire::FireWireIsochBusOptions options)
    : bus_(std::make_unique<firewire::FireWireIsochBus>(machine_.scheduler(), options)) {
    // Value-initialised, as the platform's allocation of a kernel object would leave it.
    manager_ = new OlbinFirewire();
    manager_->local_node_id = 0xFFC2;
    manager_->release_writes = 1;
    gSAOlbinFirewire = 0;
    gCACOlbinFirewire = 0;
    set_rate(48000);
    manager_->timing.Reset(48000);
    manager_->timing.timing_reference_stream = kNoReferenceStream;
}

EngineFixture::~EngineFixture() {
    // The body runs while bus_ and machine_ still exist, as members are destroyed after it. Hooks
    // are removed first, so stopping the streams no longer reaches the test's objects.
    gSAOlbinFirewire = 0;
    for (auto& [channel, listener] : attached_) {
        bus_->remove_listener(channel, *listener);
    }
    for (auto& [channel, talker] : talkers_) {
        bus_->remove_talker(channel, *talker);
    }
    OlbinFirewire& m = *manager_;
    // The driver's own stop frees what the streams hold.
    gCACOlbinFirewire = 0;
    machine_.run_thread(
        "stop", [&m] { m.StopStreaming(false); }, std::chrono::seconds(5));
    if (engine_ != nullptr) {
        // Cleared before the release, so the manager is not left pointing at an engine the fixture
        // has given up.
        m.engine = nullptr;
        engine_->release();
    }
    manager_->release();
}

// Call this before adding streams: they take their SYT interval, geometry and CIP template from
// current_rate at the time they are added.
void EngineFixture::set_rate(uint32_t rate, uint32_t mode) {
    OlbinFirewire& m = *manager_;
    m.requested_rate = rate;
    m.requested_clock = SampleRateToIndex(rate);
    m.op_mode = mode;
    m.AdoptRequestedStreaming();
}

namespace {

void Shape(_VORL_STREAM_STRUCT& s, OlbinFirewire& m, firewire::FireWireIsochBus& bus, uint32_t type,
           uint32_t index, StreamShape shape) {
    // Wipes the whole record, so this has to come before any other field is set.
    s = _VORL_STREAM_STRUCT{};
    s.type = type;
    s.index = index;
    s.owner = &m;
    s.isoch_bus = &bus;
    s.audio_channels = shape.audio;
    s.has_midi = shape.midi != 0;
    s.midi_ports = shape.midi;
    // MIDI costs one quadlet however many ports share it: two audio channels and eight ports give
    // 3. In dual-wire mode this counts channels, not wire quadlets; the CIP template takes
    // wire_dbs instead.
    s.dbs = shape.audio + s.has_midi;
    s.syt_interval = GetSYTIntervalBySampleRate(m.current_rate);
    s.dual_wire = shape.dual_wire;
    s.position_valid = 0;
}

} // namespace

_VORL_STREAM_STRUCT& EngineFixture::add_send_stream(StreamShape shape) {
    OlbinFirewire& m = *manager_;
    _VORL_STREAM_STRUCT& s = m.send_streams[m.send_stream_count];
    Shape(s, m, *bus_, kStreamTypeSend, m.send_stream_count, shape);
    s.expected_send_time = kAllOnes;
    s.next_presentation_time = kAllOnes;
    // A tenth of a SYT interval in ticks, rounded down: 8 frames at 48 kHz last 4096 ticks, which
    // gives 409.
    s.phase_threshold = s.syt_interval * kTicksPerSecond / (m.current_rate * 10);
    // Inverted extremes, so that the first phase measured replaces both.
    s.phase_min = INT32_MAX;
    s.phase_max = INT32_MIN;
    EXPECT_EQ(m.PrepareSendDCLs(&s), kIOReturnSuccess);
    // The port receives the DCL program through s.leader, so the program has to be prepared first.
    s.local_port = bus_->createLocalIsochPort(true, &s.leader, &s.task_info);
    EXPECT_NE(s.local_port, nullptr);
    const VorlStreamGeometry g =
        StreamGeometry(m.current_rate, shape.audio, shape.midi != 0, shape.dual_wire);
    MakeCipTemplate(s.cip_template, m.local_node_id, g.wire_dbs, g.fdf);
    // Counted last: until here the count is also the index of the record being filled.
    ++m.send_stream_count;
    return s;
}

_VORL_STREAM_STRUCT& EngineFixture::add_recv_stream(StreamShape shape) {
    OlbinFirewire& m = *manager_;
    _VORL_STREAM_STRUCT& s = m.recv_streams[m.recv_stream_count];
    Shape(s, m, *bus_, kStreamTypeReceive, m.recv_stream_count, shape);
    s.expected_dbc = kNoExpectedDbc;
    s.phase = kAllOnes;
    EXPECT_EQ(m.PrepareRecvDCLs(&s), kIOReturnSuccess);
    s.local_port = bus_->createLocalIsochPort(false, &s.leader, &s.task_info);
    EXPECT_NE(s.local_port, nullptr);
    const VorlStreamGeometry g =
        StreamGeometry(m.current_rate, shape.audio, shape.midi != 0, shape.dual_wire);
    // Source node 3 matches the default sid of FakeTransmitterConfig.
    MakeCipTemplate(s.cip_template, 0x3, g.wire_dbs, g.fdf);
    ++m.recv_stream_count;
    return s;
}

void EngineFixture::open_channel(_VORL_STREAM_STRUCT& s, uint32_t channel, WireRecorder* recorder,
                                 firewire::IsochTalker* talker) {
    s.channel = bus_->createIsochChannel(true, 100, kFWSpeed400MBit);
    // Since this end supports a single channel, allocation can only settle on the number the test
    // asked for.
    auto* device = new PinnedDevicePort(channel);
    if (s.type == kStreamTypeSend) {
        s.channel->setTalker(s.local_port);
        s.channel->addListener(device);
    } else {
        s.channel->setTalker(device);
        s.channel->addListener(s.local_port);
    }
    device->release();
    // A failing ASSERT returns from this helper alone; the calling test continues, with neither
    // recorder nor talker attached.
    ASSERT_EQ(s.channel->allocateChannel(), kIOReturnSuccess);
    ASSERT_EQ(s.channel->getChannel(), channel);
    if (recorder != nullptr) {
        bus_->add_listener(channel, *recorder);
        // Remembered so the destructor can detach it; the fixture does not own the recorder or the
        // talker.
        attached_.emplace_back(channel, recorder);
    }
    if (talker != nullptr) {
        bus_->add_talker(channel, *talker);
        talkers_.emplace_back(channel, talker);
    }
}

void EngineFixture::start() {
    OlbinFirewire& m = *manager_;
    // StartStreams runs on a machine thread, and the streaming flag goes up only once it has
    // finished.
    ASSERT_TRUE(machine_.run_thread(
        "start", [&m] { m.StartStreams(); }, std::chrono::seconds(1)));
    gSAOlbinFirewire = 1;
}

// Call after start(), which resets the timing and would wipe this state.
void EngineFixture::lock_reference(uint16_t spacing, uint32_t referenceCycleTime) {
    VorlClockRecovery& t = manager_->timing;
    for (uint16_t& entry : t.syt_delta_ring) {
        entry = spacing;
    }
    // Ring, sum and average must agree, or the average would move as new deltas replace old
    // entries. With spacing 4096 each entry and the average are 4096.
    t.syt_delta_sum = uint32_t{spacing} * kSytDeltaSumSpan;
    t.syt_delta_average = spacing;
    t.reference_syt_count = kReferenceLockCount + 1;
    t.reference_locked = 1;
    t.reference_cycle_time = referenceCycleTime;
}

void EngineFixture::add_engine() {
    engine_ = OSTypeAlloc(OlbinFirewireAudioEngine);
    // On failure the manager never gets the engine, but engine_ is already set, so the destructor
    // still releases it.
    ASSERT_TRUE(engine_->init(nullptr, manager_));
    manager_->engine = engine_;
}

void EngineFixture::run_cycles(uint64_t cycles) {
    // A bus cycle lasts 125 µs, so 8000 cycles advance the machine by one second.
    machine_.run_for(kernel::Nanos(static_cast<int64_t>(cycles * firewire::kCycleNanoseconds)));
}

uint64_t EngineFixture::cycle() const {
    return bus_->cycle_timer().cycle_at(static_cast<uint64_t>(machine_.now().count()));
}

} // namespace olbin::driver_streams_test
