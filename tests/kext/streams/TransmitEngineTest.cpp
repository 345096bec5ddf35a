// The transmit engine on a running channel: what a send stream puts on the wire before and
// after the reference locks, at every rate, across the cycle-timer wraps, and how it takes
// late DCL send times.
#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"
#include "tests/kext/streams/EngineFixture.h"

#include <gtest/gtest.h>

namespace olbin::driver_streams_test {
namespace {

constexpr uint32_t kChannel = 5;

struct RateCase {
    uint32_t rate;
    uint16_t spacing; // measured ticks between consecutive SYTs of the reference
    StreamShape shape;
    uint32_t data_per_8000; // data packets per 8000 cycles
};

// Checks `count` packets of a locked send stream from packet `from` on: headers, payload sizes,
// the DBC and SYT of every data packet, the leads, the empty packets' DBC and the MIDI slots.
void ExpectSteadyStream(const std::vector<WirePacket>& wire, size_t from, size_t count,
                        const RateCase& c) {
    ASSERT_GT(wire.size(), from + count);
    const VorlStreamGeometry g =
        StreamGeometry(c.rate, c.shape.audio, c.shape.midi != 0, c.shape.dual_wire);
    const uint8_t dbcStep =
        static_cast<uint8_t>(c.shape.dual_wire ? g.syt_interval / 2 : g.syt_interval);
    const uint32_t audioQuadlets = c.shape.dual_wire ? 2 * c.shape.audio : c.shape.audio;
    uint32_t data = 0;
    const WirePacket* previousData = nullptr;
    for (size_t i = from; i < from + count; ++i) {
        const WirePacket& p = wire[i];
        ASSERT_EQ(p.dbs(), g.wire_dbs);
        ASSERT_EQ(p.payload[4], 0x90);
        ASSERT_EQ(p.fdf(), g.fdf);
        ASSERT_EQ(p.cycle, wire[from].cycle + (i - from)) << "one packet every cycle";
        if (!p.has_data()) {
            ASSERT_EQ(p.payload.size(), 8u);
            ASSERT_EQ(p.syt(), kNoSyt);
            // An empty packet carries the DBC of the data packet after it.
            if (wire[i + 1].has_data()) {
                ASSERT_EQ(p.dbc(), wire[i + 1].dbc());
            }
            continue;
        }
        ++data;
        ASSERT_EQ(p.payload.size(), g.send_payload_bytes);
        const int32_t lead = extOffsetDiff(SytTicks(p.cycle_time, p.syt()), TicksOf(p.cycle_time));
        ASSERT_GE(lead, static_cast<int32_t>(kTicksPerCycle)) << "packet " << i;
        ASSERT_LT(lead, 7620) << "packet " << i;
        if (previousData != nullptr) {
            ASSERT_EQ(p.dbc(), static_cast<uint8_t>(previousData->dbc() + dbcStep));
            ASSERT_EQ(extOffsetDiff(SytTicks(p.cycle_time, p.syt()),
                                    SytTicks(previousData->cycle_time, previousData->syt())),
                      c.spacing)
                << "packet " << i;
        }
        // No audio was written; every MIDI slot says "no data".
        for (uint32_t b = 0; b < g.blocks; ++b) {
            const uint8_t* block = p.payload.data() + 8 + b * g.wire_dbs * 4;
            for (uint32_t q = 0; q < audioQuadlets * 4; ++q) {
                ASSERT_EQ(block[q], 0) << "packet " << i << " block " << b;
            }
            if (c.shape.midi != 0) {
                const uint8_t* midi = block + audioQuadlets * 4;
                ASSERT_EQ(midi[0], 0x80) << "packet " << i << " block " << b;
                ASSERT_EQ(midi[1] | midi[2] | midi[3], 0);
            }
        }
        previousData = &p;
    }
    EXPECT_NEAR(data, c.data_per_8000 * count / 8000, 1u);
}

// A send stream on a channel, locked at the case's spacing right after its start.
struct LockedSend {
    explicit LockedSend(const RateCase& c, firewire::FireWireIsochBusOptions options = {})
        : f(options) {
        f.set_rate(c.rate);
        s = &f.add_send_stream(c.shape);
        f.open_channel(*s, kChannel, &wire);
        f.start();
        f.lock_reference(c.spacing, f.bus().cycle_time());
    }
    EngineFixture f;
    _VORL_STREAM_STRUCT* s = nullptr;
    WireRecorder wire;
};

class TransmitRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(TransmitRates, DataPacketsFollowTheMeasuredSpacing) {
    const RateCase c = GetParam();
    LockedSend t(c);
    const uint64_t ring = t.s->packet_count;
    // The first ring goes out as it was pre-filled; the callbacks fill the rings after it.
    t.f.run_cycles(ring + 8000 + 200);
    ExpectSteadyStream(t.wire.packets, ring + 100, 8000, c);
    EXPECT_EQ(t.f.manager().tx_errors, 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryRate, TransmitRates,
                         ::testing::Values(RateCase{32000, 6144, {2, 0, false}, 4000},
                                           RateCase{44100, 4458, {2, 0, false}, 5512},
                                           RateCase{48000, 4096, {16, 1, false}, 6000},
                                           RateCase{88200, 4458, {8, 0, false}, 5512},
                                           RateCase{96000, 4096, {8, 1, false}, 6000},
                                           RateCase{176400, 4458, {4, 0, false}, 5512},
                                           RateCase{192000, 4096, {4, 1, false}, 6000},
                                           RateCase{192000, 4096, {4, 1, true}, 6000}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                             return std::to_string(info.param.rate) +
                                    (info.param.shape.dual_wire ? "_dual" : "");
                         });

const RateCase k48 = RateCase{48000, 4096, {16, 1, false}, 6000};

TEST(TransmitEngine, BeforeLockEveryPacketIsEmptyAndTheDbcStays) {
    EngineFixture f;
    _VORL_STREAM_STRUCT& s = f.add_send_stream({16, 1, false});
    WireRecorder wire;
    f.open_channel(s, kChannel, &wire);
    f.start();
    f.run_cycles(3 * s.packet_count);
    ASSERT_GE(wire.packets.size(), 3 * s.packet_count - 2);
    for (const WirePacket& p : wire.packets) {
        ASSERT_EQ(p.payload.size(), 8u);
        ASSERT_EQ(p.syt(), kNoSyt);
        ASSERT_EQ(p.dbc(), 0);
        ASSERT_EQ(p.dbs(), 17);
        ASSERT_EQ(p.payload[0], f.manager().local_node_id & 0x3F);
    }
}

TEST(TransmitEngine, FortyEightKiloHertzSendsThreeDataPacketsToOneEmpty) {
    LockedSend t(k48);
    t.f.run_cycles(2 * t.s->packet_count + 100);
    std::string pattern;
    for (size_t i = t.s->packet_count + 24; i < t.s->packet_count + 24 + 400; ++i) {
        pattern += t.wire.packets[i].has_data() ? 'D' : 'E';
    }
    const size_t firstEmpty = pattern.find('E');
    ASSERT_LT(firstEmpty, 4u);
    for (size_t i = firstEmpty; i + 4 <= pattern.size(); i += 4) {
        EXPECT_EQ(pattern.substr(i, 4), "EDDD") << "at " << i << ": " << pattern;
    }
}

struct WrapCase {
    const char* name;
    uint64_t initial_cycle;
};

class TransmitWraps : public ::testing::TestWithParam<WrapCase> {};

// The ring's groups straddle the wrap of the 8 s tick arithmetic (64000 cycles) or of the
// cycle-timer register's seconds (128 s): nothing jumps.
TEST_P(TransmitWraps, GroupsAcrossTheWrapKeepTheirTiming) {
    firewire::FireWireIsochBusOptions options;
    options.initial_cycle = GetParam().initial_cycle;
    LockedSend t(k48, options);
    t.f.run_cycles(t.s->packet_count + 3000);
    const uint64_t wrap = (GetParam().initial_cycle / 64000 + 1) * 64000;
    ASSERT_LT(t.wire.packets[t.s->packet_count].cycle, wrap);
    ASSERT_GT(t.wire.packets.back().cycle, wrap);
    ExpectSteadyStream(t.wire.packets, t.s->packet_count + 10, 2800, k48);
    EXPECT_EQ(t.f.manager().tx_errors, 0u);
}

INSTANTIATE_TEST_SUITE_P(Wraps, TransmitWraps,
                         ::testing::Values(WrapCase{"EightSeconds", 64000 - 2500},
                                           WrapCase{"RegisterSeconds", 128 * 8000 - 2500}),
                         [](const ::testing::TestParamInfo<WrapCase>& info) {
                             return std::string(info.param.name);
                         });

// Sets the send times of group `k`'s packets as the link writes them: the register value of
// each packet's cycle.
void StampGroup(_VORL_STREAM_STRUCT& s, uint32_t k, const std::vector<uint64_t>& cycles) {
    for (uint32_t i = 0; i < s.packets_per_group; ++i) {
        s.groups[k].packets[i].time_stamp = firewire::CycleTimer::register_value(cycles[i]);
    }
}

struct SlipCase {
    const char* name;
    // Cycle of each packet of groups 1 and 2, relative to the cycle it is expected in.
    std::vector<int32_t> late_by;
    uint32_t tx_errors;
};

class TransmitSlips : public ::testing::TestWithParam<SlipCase> {};

TEST_P(TransmitSlips, OneCycleLateIsToleratedTwiceInARow) {
    const SlipCase& c = GetParam();
    EngineFixture f;
    _VORL_STREAM_STRUCT& s = f.add_send_stream({2, 0, false});
    _VORL_STREAM_STRUCT& other = f.add_send_stream({2, 0, false});
    f.lock_reference(4096, firewire::CycleTimer::register_value(1000));
    s.state = kStreamStateRunning;
    s.realign = 0;
    other.realign = 0;
    const uint32_t p = s.packets_per_group;
    std::vector<uint64_t> cycles;
    for (uint32_t i = 0; i < p; ++i) {
        cycles.push_back(1000 + i);
    }
    StampGroup(s, 0, cycles);
    f.manager().FillFirewireBuffers(&s.groups[0]);
    ASSERT_EQ(s.expected_send_time, (1000 + p) * kTicksPerCycle);
    for (uint32_t k = 1; k <= 2; ++k) {
        for (uint32_t i = 0; i < p; ++i) {
            cycles[i] = static_cast<uint64_t>(1000 + k * p + i + c.late_by[(k - 1) * p + i]);
        }
        StampGroup(s, k, cycles);
        f.manager().FillFirewireBuffers(&s.groups[k]);
    }
    EXPECT_EQ(f.manager().tx_errors, c.tx_errors);
    EXPECT_EQ(other.realign, c.tx_errors == 0 ? 0 : 1);
    // After the error the stream follows the real send times again.
    EXPECT_EQ(s.expected_send_time, (1000 + 3 * p + c.late_by.back()) * kTicksPerCycle);
    EXPECT_EQ(s.send_time_slips, 0u);
}

std::vector<int32_t> LateFrom(uint32_t first, int32_t by, uint32_t count = 24) {
    std::vector<int32_t> late(count, 0);
    for (uint32_t i = first; i < count; ++i) {
        late[i] = by;
    }
    return late;
}

INSTANTIATE_TEST_SUITE_P(
    Slips, TransmitSlips,
    ::testing::Values(SlipCase{"OnTime", LateFrom(24, 0), 0},
                      // A skipped cycle: every later packet is one cycle late; the third counts.
                      SlipCase{"SkippedCycle", LateFrom(5, 1), 1},
                      // Two cycles at once: counted at once.
                      SlipCase{"TwoCyclesLate", LateFrom(5, 2), 1},
                      // Early is never tolerated.
                      SlipCase{"CycleEarly", LateFrom(5, -1), 1}),
    [](const ::testing::TestParamInfo<SlipCase>& info) { return std::string(info.param.name); });

TEST(TransmitEngine, TwoToleratedDelaysThenOnTimeCountNoError) {
    EngineFixture f;
    _VORL_STREAM_STRUCT& s = f.add_send_stream({2, 0, false});
    f.lock_reference(4096, firewire::CycleTimer::register_value(1000));
    s.state = kStreamStateRunning;
    const uint32_t p = s.packets_per_group;
    std::vector<uint64_t> cycles(p);
    // Group 0 on time; group 1's last packet and group 2's first one cycle late each; then on
    // time again as the engine expects.
    for (uint32_t k = 0; k < 3; ++k) {
        for (uint32_t i = 0; i < p; ++i) {
            const bool late = (k == 1 && i == p - 1) || (k == 2 && i == 0);
            cycles[i] = 1000 + k * p + i + (late ? 1 : 0);
        }
        StampGroup(s, k, cycles);
        f.manager().FillFirewireBuffers(&s.groups[k]);
        if (k == 1) {
            EXPECT_EQ(s.send_time_slips, 1u);
        }
    }
    EXPECT_EQ(s.send_time_slips, 0u);
    EXPECT_EQ(f.manager().tx_errors, 0u);
}

struct PhaseCase {
    const char* name;
    int32_t offset; // presentation time minus the reference's SYT time, ticks
    uint8_t realign;
    int32_t result_offset;
    int32_t phase;
};

class OutputPhase : public ::testing::TestWithParam<PhaseCase> {};

// At 48 kHz with 4096 ticks per SYT the frame period is 512 ticks.
TEST_P(OutputPhase, AlignsOntoTheReferenceFrameGrid) {
    const PhaseCase& c = GetParam();
    EngineFixture f;
    _VORL_STREAM_STRUCT& s = f.add_send_stream({2, 0, false});
    const uint32_t reference = 1000 * kTicksPerCycle + 100;
    f.lock_reference(4096, firewire::CycleTimer::register_value(1000, 100));
    s.realign = c.realign;
    s.phase_min = INT32_MAX;
    s.phase_max = INT32_MIN;
    const uint32_t p = static_cast<uint32_t>(int64_t{reference} + c.offset);
    const uint32_t result = f.manager().adjustOutputPhase(&s, 0, p);
    EXPECT_EQ(extOffsetDiff(result, reference), c.result_offset);
    EXPECT_EQ(s.phase_min, c.phase);
    EXPECT_EQ(s.phase_max, c.phase);
    EXPECT_EQ(s.realign, 0);
    if (c.realign != 0) {
        EXPECT_EQ(s.next_presentation_time, result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grid, OutputPhase,
    ::testing::Values(PhaseCase{"OnGrid", 5 * 512, 1, 5 * 512, 0},
                      PhaseCase{"AfterGridRealigned", 5 * 512 + 100, 1, 6 * 512, 100},
                      PhaseCase{"BeforeGridRealigned", 5 * 512 + 400, 1, 6 * 512, -112},
                      PhaseCase{"NegativeRealigned", -(2 * 512 + 100), 1, -2 * 512, 100},
                      PhaseCase{"SmallErrorKept", 5 * 512 + 100, 0, 5 * 512 + 100, 100}),
    [](const ::testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

TEST(TransmitEngine, FirstDataPacketAfterTheEngineStartsPlacesTheStream) {
    LockedSend t(k48);
    OlbinFirewire& m = t.f.manager();
    t.f.run_cycles(t.s->packet_count + 50);
    ASSERT_EQ(t.s->position_valid, 0);
    // Engine frame 0 lies 10 frames before the presentation time of the next data packet.
    m.engine_running = 1;
    m.timing.engine_zero_time =
        (t.s->next_presentation_time + kCycleTimerWrapTicks - 10 * 512) % kCycleTimerWrapTicks;
    const uint32_t mark = t.s->data_packet_counter;
    t.f.run_cycles(3 * t.s->packets_per_group);
    ASSERT_EQ(t.s->position_valid, 1);
    EXPECT_EQ(t.s->state, kStreamStatePositioned);
    EXPECT_EQ(t.s->position_mark, mark);
    EXPECT_EQ(t.s->frame_position, 10u);
    // A stopped engine drops the position at the next group.
    m.engine_running = 0;
    t.f.run_cycles(2 * t.s->packets_per_group);
    EXPECT_EQ(t.s->position_valid, 0);
}

TEST(GroupCallbacks, ACallbackAfterStopDoesNothing) {
    EngineFixture f;
    _VORL_STREAM_STRUCT& s = f.add_send_stream({2, 0, false});
    _VORL_STREAM_STRUCT& r = f.add_recv_stream({2, 0, false});
    f.lock_reference(4096, firewire::CycleTimer::register_value(1000));
    gSAOlbinFirewire = 0;
    s.next_group = 3;
    r.next_group = 3;
    OlbinFirewire::SendGroupCallback(&s.groups[3]);
    OlbinFirewire::RecvGroupCallback(&r.groups[3]);
    EXPECT_EQ(s.next_group, 3u);
    EXPECT_EQ(r.next_group, 3u);
    EXPECT_EQ(s.groups[3].time, 0u);
    EXPECT_EQ(r.groups[3].time, 0u);
    EXPECT_EQ(s.groups[3].packets[0].presentation_time, kAllOnes);
    EXPECT_EQ(gCACOlbinFirewire, 0u);
}

TEST(GroupCallbacks, AnUnexpectedGroupCountsASequenceErrorAndTheExpectedOneIsServed) {
    EngineFixture f;
    _VORL_STREAM_STRUCT& s = f.add_send_stream({2, 0, false});
    _VORL_STREAM_STRUCT& r = f.add_recv_stream({2, 0, false});
    gSAOlbinFirewire = 1;
    s.next_group = 4;
    r.next_group = 4;
    f.machine().run_for(std::chrono::milliseconds(3));
    const auto now = static_cast<uint64_t>(f.machine().now().count());
    ASSERT_GT(now, 0u);
    OlbinFirewire::SendGroupCallback(&s.groups[5]);
    OlbinFirewire::RecvGroupCallback(&r.groups[5]);
    EXPECT_EQ(f.manager().sequence_errors, 2u);
    EXPECT_EQ(s.groups[4].time, now);
    EXPECT_EQ(s.groups[5].time, 0u);
    EXPECT_EQ(r.groups[4].time, now);
    EXPECT_EQ(s.next_group, 5u);
    EXPECT_EQ(r.next_group, 5u);
    EXPECT_EQ(gCACOlbinFirewire, 0u);
}

} // namespace
} // namespace olbin::driver_streams_test
