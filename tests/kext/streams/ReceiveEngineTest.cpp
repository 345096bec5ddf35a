// The receive engine, one group at a time: the checks every packet passes before a byte of it
// is used, the data block counter, the samples and the packet times. Packets are written into
// the stream's slots as the link leaves them (status and header quadlets in host order, then
// the packet as on the wire).
#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"
#include "tests/kext/streams/EngineFixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace olbin::driver_streams_test {
namespace {

constexpr uint32_t kCycleSpan = 64000; // cycles of the 16-bit receive cycle time (8 s)

struct Packet {
    std::vector<uint8_t> bytes; // as on the wire
    int32_t length = -1;        // data length in the header quadlet; -1: the bytes'
};

std::vector<uint8_t> Cip(uint8_t dbs, uint8_t dbc, uint8_t fdf, uint16_t syt, uint8_t sid = 3,
                         uint8_t fmtByte = 0x90) {
    return {
        sid, dbs, 0, dbc, fmtByte, fdf, static_cast<uint8_t>(syt >> 8), static_cast<uint8_t>(syt)};
}

// A data packet of `blocks` blocks of `dbs` quadlets, every quadlet `fill` (or given).
Packet Data(uint8_t dbs, uint8_t dbc, uint16_t syt, uint32_t blocks, uint8_t fdf = 2,
            std::vector<uint8_t> quadlets = {}) {
    Packet p{Cip(dbs, dbc, fdf, syt)};
    if (quadlets.empty()) {
        quadlets.assign(std::size_t{blocks} * dbs * 4, 0);
        for (size_t q = 0; q < quadlets.size(); q += 4) {
            quadlets[q] = 0x40;
        }
    }
    p.bytes.insert(p.bytes.end(), quadlets.begin(), quadlets.end());
    return p;
}

Packet Empty(uint8_t dbs, uint8_t dbc) {
    return Packet{Cip(dbs, dbc, 0xFF, kNoSyt)};
}

// Writes group `k` of `r` as received with its last packet in receive cycle `lastCycle`
// (0..63999); missing packets are empty.
void Receive(_VORL_STREAM_STRUCT& r, uint32_t k, uint32_t lastCycle, std::vector<Packet> packets,
             uint64_t timeNs = 1000000000) {
    const uint32_t p = r.packets_per_group;
    const uint8_t dbs = r.cip_template[1];
    while (packets.size() < p) {
        packets.push_back(Empty(dbs, 0));
    }
    for (uint32_t i = 0; i < p; ++i) {
        uint8_t* slot = r.groups[k].packets[i].payload;
        const uint32_t cycle = (lastCycle + kCycleSpan - (p - 1) + i) % kCycleSpan;
        const uint32_t status = (cycle / 8000 & 7) << 13 | cycle % 8000;
        const Packet& packet = packets[i];
        const uint32_t length =
            packet.length < 0 ? static_cast<uint32_t>(packet.bytes.size()) : packet.length;
        const uint32_t header = firewire::isoch_header(length, 1, 7, 0);
        std::memcpy(slot, &status, 4);
        std::memcpy(slot + 4, &header, 4);
        // The link cuts what does not fit the slot.
        const size_t room = r.packet_size - kReceivePrefixBytes;
        std::memcpy(slot + 8, packet.bytes.data(), std::min(room, packet.bytes.size()));
    }
    r.groups[k].time = timeNs;
}

struct CheckCase {
    const char* name;
    Packet packet;
    bool accepted;
    uint32_t expected_dbc; // after the group
};

class ReceiveChecks : public ::testing::TestWithParam<CheckCase> {};

// 48 kHz, 16 audio channels and MIDI: DBS 17, slots of 8 x 17 x 4 + 24 = 568 bytes.
TEST_P(ReceiveChecks, OnlyPacketsThatFitTheStreamAreTaken) {
    const CheckCase& c = GetParam();
    EngineFixture f;
    _VORL_STREAM_STRUCT& r = f.add_recv_stream({16, 1, false});
    ASSERT_EQ(r.packet_size, 568u);
    std::vector<Packet> packets(r.packets_per_group - 1, Empty(17, 0));
    packets.push_back(c.packet);
    Receive(r, 0, 100, packets);
    f.manager().ReadFirewireBuffers(&r.groups[0]);
    EXPECT_EQ(r.packet_seen, c.accepted ? 1u : 0u);
    EXPECT_EQ(r.refused_packets, c.accepted ? 0u : 1u);
    EXPECT_EQ(r.expected_dbc, c.expected_dbc);
    EXPECT_EQ(f.manager().rx_errors, 0u);
}

Packet WithLength(Packet p, int32_t length) {
    p.length = length;
    return p;
}

Packet WithByte(Packet p, size_t index, uint8_t value) {
    p.bytes[index] = value;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ReceiveChecks,
    ::testing::Values(
        CheckCase{"Good", Data(17, 0, 0x1234, 8), true, 8},
        CheckCase{"OtherSourceNode", WithByte(Data(17, 0, 0x1234, 8), 0, 0x2A), true, 8},
        CheckCase{"NoDataFdfEmpty", Empty(17, 0), true, 0},
        CheckCase{"WrongFmt", WithByte(Data(17, 0, 0x1234, 8), 4, 0x81), false, 0},
        CheckCase{"WrongFdf", Data(17, 0, 0x1234, 8, 4), false, 0},
        CheckCase{"WrongDbs", Data(16, 0, 0x1234, 8), false, 0},
        CheckCase{"ShorterThanTheCip", WithLength(Data(17, 0, 0x1234, 8), 4), false, 0},
        // The slot holds 568 - 8 bytes of packet data: 8 blocks and 16 bytes to spare.
        CheckCase{"LengthFillingTheSlot", WithLength(Data(17, 0, 0x1234, 8), 560), true, 8},
        CheckCase{"LengthEightBytesPastTheSlot", WithLength(Data(17, 0, 0x1234, 8), 568), false, 0},
        CheckCase{"LengthOfTheWholeBus", WithLength(Data(17, 0, 0x1234, 8), 0xFFFF), false, 0},
        // Blocks that do not fill the packet are not counted.
        CheckCase{"FewerBlocks", Data(17, 0, 0x1234, 3), true, 3}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A sample buffer bound to a receive stream that already has its place.
struct Placed {
    explicit Placed(StreamShape shape, uint32_t rate = 48000, uint32_t frames = 64) {
        f.set_rate(rate);
        r = &f.add_recv_stream(shape);
        samples.assign(std::size_t{frames} * shape.audio, 0x7777);
        r->sample_buffer = samples.data();
        r->sample_buffer_size = static_cast<uint32_t>(samples.size() * 4);
        r->position_valid = 1;
        f.manager().engine_running = 1;
    }
    EngineFixture f;
    _VORL_STREAM_STRUCT* r = nullptr;
    std::vector<int32_t> samples;
};

TEST(ReceiveSamples, AQuadletBecomesTheSampleShiftedUpAndTheLabelIsDropped) {
    Placed t({2, 1, false});
    const std::vector<uint8_t> block = {0x40, 0x12, 0x34, 0x56, 0x40, 0xFF,
                                        0xFF, 0xFF, 0x81, 0x55, 0,    0};
    std::vector<uint8_t> quadlets;
    for (int b = 0; b < 8; ++b) {
        quadlets.insert(quadlets.end(), block.begin(), block.end());
    }
    Receive(*t.r, 0, 100, {Data(3, 0, 0x1234, 8, 2, quadlets)});
    t.f.manager().ReadFirewireBuffers(&t.r->groups[0]);
    for (int frame = 0; frame < 8; ++frame) {
        EXPECT_EQ(t.samples[2 * frame], 0x123456 * 256) << "frame " << frame;
        EXPECT_EQ(t.samples[2 * frame + 1], -256) << "frame " << frame;
    }
    EXPECT_EQ(t.samples[16], 0x7777) << "nothing past the packet's frames";
    EXPECT_EQ(t.r->sample_position, 16u);
}

TEST(ReceiveSamples, ADualWireBlockCarriesTwoFrames) {
    Placed t({2, 0, true}, 192000);
    ASSERT_EQ(t.r->cip_template[1], 4);
    std::vector<uint8_t> quadlets;
    for (uint8_t b = 0; b < 16; ++b) {
        for (uint8_t q = 0; q < 4; ++q) {
            quadlets.insert(quadlets.end(), {0x40, b, q, 0});
        }
    }
    Receive(*t.r, 0, 100, {Data(4, 0, 0x1234, 16, 4, quadlets)});
    t.f.manager().ReadFirewireBuffers(&t.r->groups[0]);
    auto sample = [](int b, int q) { return (b << 16 | q << 8) * 256; };
    for (int b = 0; b < 16; ++b) {
        // Frame 2b gets q0 and q2, frame 2b + 1 gets q1 and q3.
        EXPECT_EQ(t.samples[4 * b + 0], sample(b, 0)) << "block " << b;
        EXPECT_EQ(t.samples[4 * b + 1], sample(b, 2)) << "block " << b;
        EXPECT_EQ(t.samples[4 * b + 2], sample(b, 1)) << "block " << b;
        EXPECT_EQ(t.samples[4 * b + 3], sample(b, 3)) << "block " << b;
    }
    EXPECT_EQ(t.r->sample_position, 64u);
}

TEST(ReceiveSamples, PositionsWrapAtTheBufferEnd) {
    Placed t({2, 0, false}, 48000, 20);
    t.r->sample_position = 32; // frame 16 of 20
    Receive(*t.r, 0, 100, {Data(2, 0, 0x1234, 8)});
    t.f.manager().ReadFirewireBuffers(&t.r->groups[0]);
    EXPECT_EQ(t.r->sample_position, 8u) << "4 frames to the end, 4 from the start";
}

TEST(ReceiveDbc, AGapCountsOnceAndTheCounterFollowsThePackets) {
    EngineFixture f;
    _VORL_STREAM_STRUCT& send = f.add_send_stream({2, 0, false});
    _VORL_STREAM_STRUCT& r = f.add_recv_stream({2, 0, false});
    send.realign = 0;
    std::vector<Packet> first;
    for (uint8_t i = 0; i < 12; ++i) {
        first.push_back(Data(2, static_cast<uint8_t>(8 * i), 0x1000, 8));
    }
    Receive(r, 0, 100, first);
    f.manager().ReadFirewireBuffers(&r.groups[0]);
    EXPECT_EQ(f.manager().rx_errors, 0u);
    EXPECT_EQ(r.expected_dbc, 96u);
    // Five blocks went missing before the group's third packet.
    std::vector<Packet> second;
    for (uint8_t i = 0; i < 12; ++i) {
        second.push_back(Data(2, static_cast<uint8_t>(96 + 8 * i + (i >= 2 ? 5 : 0)), 0x1000, 8));
    }
    Receive(r, 1, 112, second);
    f.manager().ReadFirewireBuffers(&r.groups[1]);
    EXPECT_EQ(f.manager().rx_errors, 1u);
    EXPECT_EQ(send.realign, 1) << "every send stream re-aligns";
    EXPECT_EQ(r.expected_dbc, (96u + 96 + 5) & 0xFF);
}

TEST(ReceiveReference, ADbcGapRestartsTheSpacingChain) {
    EngineFixture f;
    _VORL_STREAM_STRUCT& r = f.add_recv_stream({2, 0, false});
    f.manager().timing.Reset(48000);
    f.manager().timing.timing_reference_stream = r.index;
    f.lock_reference(4096, kAllOnes);
    r.expected_dbc = 0;
    // SYTs 4000 ticks apart, a gap at the packet with the third SYT.
    std::vector<Packet> packets;
    uint32_t ticks = 0;
    for (uint8_t i = 0; i < 6; ++i, ticks += 4000) {
        const uint16_t syt = static_cast<uint16_t>((ticks / 3072 & 0xF) << 12 | ticks % 3072);
        packets.push_back(Data(2, static_cast<uint8_t>(8 * i + (i >= 2 ? 8 : 0)), syt, 8));
    }
    packets.resize(12, Empty(2, 56));
    const uint16_t write = f.manager().timing.syt_ring_write;
    Receive(r, 0, 100, packets);
    f.manager().ReadFirewireBuffers(&r.groups[0]);
    const uint16_t* ring = f.manager().timing.syt_delta_ring;
    EXPECT_EQ(ring[write], 4096) << "the first SYT continues the locked chain";
    EXPECT_EQ(ring[(write + 1) & 511], 4000);
    // The gap packet's SYT is not taken; the next starts a new chain at the average.
    EXPECT_EQ(ring[(write + 2) & 511], 4095);
    EXPECT_EQ(ring[(write + 3) & 511], 4000);
    EXPECT_EQ(f.manager().timing.syt_ring_write, (write + 5) & 511);
    EXPECT_EQ(f.manager().rx_errors, 1u);
}

// The group's last packet arrives in cycle 5 of second 0, just after the 64000-cycle wrap;
// packet 4 arrives in cycle 7998 of second 7 with an SYT two cycles later (cycle 0 of second
// 0, nibble 0), and packet 3 before it is refused.
TEST(ReceiveTimes, PacketTimesCountBackAcrossTheEightSecondWrap) {
    EngineFixture f;
    _VORL_STREAM_STRUCT& r = f.add_recv_stream({2, 0, false});
    f.manager().timing.Reset(48000);
    f.manager().timing.timing_reference_stream = r.index;
    std::vector<Packet> packets(12, Empty(2, 0));
    packets[3] = WithByte(Data(2, 0, 0x1000, 8), 4, 0x81);
    packets[4] = Data(2, 0, 0x0123, 8);
    Receive(r, 0, 5, packets, 2000000000);
    f.manager().ReadFirewireBuffers(&r.groups[0]);
    // 7998 + 2 = 8000: cycle 0 of the next second, offset 0x123.
    EXPECT_EQ(f.manager().timing.reference_cycle_time, 0u << 25 | 0u << 12 | 0x123);
    EXPECT_EQ(r.refused_packets, 1u);
    EXPECT_EQ(f.manager().timing.reference_syt_count, 1);
}

TEST(ReceivePlace, AStreamWithoutAudioTakesNoPlace) {
    EngineFixture f;
    _VORL_STREAM_STRUCT& r = f.add_recv_stream({0, 1, false});
    f.manager().engine_running = 1;
    f.manager().timing.Reset(48000);
    f.manager().timing.engine_zero_time = 0;
    Receive(r, 0, 100, {Data(1, 0, 0x1234, 8)});
    f.manager().ReadFirewireBuffers(&r.groups[0]);
    EXPECT_EQ(r.position_valid, 0);
    EXPECT_EQ(r.packet_seen, 1u);
}

} // namespace
} // namespace olbin::driver_streams_test
