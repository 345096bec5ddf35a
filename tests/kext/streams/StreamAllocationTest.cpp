// The streams of real devices: one per entry, their channels reported into the devices'
// entries, the streams running with the devices' own ends, a refused allocation that leaves the
// other streams running, and the timing reference chosen only among the streams that exist.
#include "kext/VorlStreamFormat.h"
#include "platform/firewire/IOFireWireIsochChannel.h"
#include "tests/kext/streams/StreamWorld.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace olbin::driver_streams_test {
namespace {

using vorl_regs::kDeviceSpaceLo;

constexpr uint64_t kDeviceSpace = 0xFFFF'0000'0000ull | kDeviceSpaceLo;
constexpr uint32_t kNoChannel = 0xFFFFFFFF;

// Device A (the clock master: first by sort order and by slot) transmits 8 channels with MIDI
// and receives 8 with MIDI and 2; device B transmits and receives 2 (or `bReceive`).
struct TwoDevices {
    explicit TwoDevices(sim::SimStreamEntry aTransmit = Entry(8, 1),
                        sim::SimStreamEntry bReceive = Entry(2)) {
        w.add_device(Device(1, {aTransmit}, {Entry(8, 1), Entry(2)}));
        w.add_device(Device(2, {Entry(2)}, {bReceive}));
        EXPECT_TRUE(w.settle());
        EXPECT_EQ(w.manager().DeviceCount(), 2u);
    }
    StreamWorld w;
};

uint32_t ChannelOf(const _VORL_STREAM_STRUCT& s) {
    return s.channel == nullptr ? kNoChannel : s.channel->getChannel();
}

TEST(StreamAllocation, EveryEntryBecomesAStreamInSlotOrder) {
    TwoDevices t;
    t.w.start_streaming();
    const OlbinFirewire& m = t.w.manager();
    ASSERT_EQ(m.send_stream_count, 3u);
    ASSERT_EQ(m.recv_stream_count, 2u);
    const sim::SimDevice& a = t.w.node(0).device();
    const sim::SimDevice& b = t.w.node(1).device();
    // Send streams: A's two receivers, then B's; receive streams: A's transmitter, then B's.
    EXPECT_EQ(m.slots[m.send_streams[0].device_slot].guid64, a.guid());
    EXPECT_EQ(m.send_streams[1].entry, 1u);
    EXPECT_EQ(m.slots[m.send_streams[2].device_slot].guid64, b.guid());
    EXPECT_EQ(m.slots[m.recv_streams[1].device_slot].guid64, b.guid());
    EXPECT_EQ(m.timing.timing_reference_stream, 0u) << "A's first transmitter";
    std::set<uint32_t> channels;
    for (uint32_t i = 0; i < m.send_stream_count; ++i) {
        channels.insert(ChannelOf(m.send_streams[i]));
    }
    for (uint32_t i = 0; i < m.recv_stream_count; ++i) {
        channels.insert(ChannelOf(m.recv_streams[i]));
    }
    EXPECT_EQ(channels.size(), 5u) << "one channel each";
    EXPECT_EQ(a.rx_channel(0), ChannelOf(m.send_streams[0]));
    EXPECT_EQ(a.rx_channel(1), ChannelOf(m.send_streams[1]));
    EXPECT_EQ(b.rx_channel(0), ChannelOf(m.send_streams[2]));
    EXPECT_EQ(a.tx_channel(0), ChannelOf(m.recv_streams[0]));
    EXPECT_EQ(b.tx_channel(0), ChannelOf(m.recv_streams[1]));
    EXPECT_EQ(m.send_streams[0].cip_template[1], 9);
    EXPECT_EQ(m.send_streams[0].cip_template[0], m.local_node_id & 0x3F);
    EXPECT_EQ(m.recv_streams[1].cip_template[0], b.node_id() & 0x3F);
    EXPECT_EQ(gSAOlbinFirewire, 1);
}

// The channel goes into quadlet 0 of the entry; a receiver's first sequence (quadlet 1) becomes
// 0 and a transmitter's speed (quadlet 3) the channel's speed. Nothing else is written but
// stream_enable.
TEST(StreamAllocation, ChannelReportsGoToTheEntriesOfTheDevice) {
    TwoDevices t;
    t.w.bus().transfer_log().clear();
    t.w.start_streaming();
    const OlbinFirewire& m = t.w.manager();
    const sim::SimRegisterMap& regs = t.w.node(0).device().registers();
    std::set<uint64_t> expected;
    for (uint32_t e = 0; e < 2; ++e) {
        expected.insert(kDeviceSpace + regs.entry_quadlet(sim::SimSection::rx, e, 0) * 4);
        expected.insert(kDeviceSpace + regs.entry_quadlet(sim::SimSection::rx, e, 1) * 4);
        EXPECT_EQ(regs.quadlet(regs.entry_quadlet(sim::SimSection::rx, e, 1)), 0u);
    }
    expected.insert(kDeviceSpace + regs.entry_quadlet(sim::SimSection::tx, 0, 0) * 4);
    expected.insert(kDeviceSpace + regs.entry_quadlet(sim::SimSection::tx, 0, 3) * 4);
    expected.insert(kDeviceSpace + regs.section_offset(sim::SimSection::global) * 4 + 0x50);
    std::set<uint64_t> written;
    for (const firewire::FireWireTransferRecord& r : t.w.writes_to(0)) {
        EXPECT_EQ(r.length, 4u);
        written.insert(r.address);
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(regs.quadlet(regs.entry_quadlet(sim::SimSection::tx, 0, 3)),
              static_cast<uint32_t>(m.recv_streams[0].channel->getSpeed()));
    EXPECT_TRUE(t.w.node(0).device().stream_enabled());
}

TEST(StreamAllocation, StreamsRunAndEveryDeviceHearsItsOwn) {
    TwoDevices t;
    t.w.start_streaming();
    t.w.connect_devices();
    t.w.run_for(1500ms);
    const OlbinFirewire& m = t.w.manager();
    EXPECT_EQ(m.timing.reference_locked, 1);
    EXPECT_EQ(m.rx_errors, 0u);
    EXPECT_EQ(m.tx_errors, 0u);
    EXPECT_EQ(m.sequence_errors, 0u);
    const uint8_t dbs[3] = {9, 2, 2};
    const size_t device[3] = {0, 0, 1};
    const size_t receiver[3] = {0, 1, 0};
    for (int s = 0; s < 3; ++s) {
        const WireRecorder& wire = *t.w.streams(device[s]).receivers[receiver[s]];
        ASSERT_GT(wire.packets.size(), 8000u);
        // The last second: 6000 data packets, 2000 empty ones, every one a CIP of the stream.
        uint32_t data = 0;
        for (size_t i = wire.packets.size() - 8000; i < wire.packets.size(); ++i) {
            const WirePacket& p = wire.packets[i];
            ASSERT_EQ(p.dbs(), dbs[s]);
            ASSERT_EQ(p.fdf(), 2);
            ASSERT_EQ(p.payload[0], m.local_node_id & 0x3F);
            data += p.has_data() ? 1 : 0;
        }
        EXPECT_NEAR(data, 6000u, 1u) << "stream " << s;
    }
    for (uint32_t i = 0; i < m.recv_stream_count; ++i) {
        EXPECT_EQ(m.recv_streams[i].refused_packets, 0u);
        EXPECT_EQ(m.recv_streams[i].packet_seen, 1u);
    }
}

struct RefusalCase {
    const char* name;
    // Units of bandwidth and channels the test takes before the allocation.
    uint32_t keep_units; // bandwidth left over
    uint32_t keep_channels;
    sim::SimStreamEntry b_receive;
    const char* log;
    uint32_t send_streams;
    uint32_t recv_streams;
};

class StreamRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Allocation runs A's receivers, A's transmitter, B's receiver, B's transmitter.
TEST_P(StreamRefusal, OneStreamRefusedAndTheOthersRun) {
    const RefusalCase& c = GetParam();
    TwoDevices t(Entry(8, 1), c.b_receive);
    // The settled bus already streams: stop it so the allocation below meets the shortage.
    t.w.stop_streaming(false);
    firewire::IsochResourceManager& irm = t.w.isoch().resource_manager();
    ASSERT_EQ(irm.allocate_bandwidth(irm.bandwidth_available() - c.keep_units), kIOReturnSuccess);
    for (uint32_t ch = 0; ch < firewire::kIsochChannelCount - c.keep_channels; ++ch) {
        ASSERT_EQ(irm.allocate_channel(ch), kIOReturnSuccess);
    }
    const uint64_t takenChannels = irm.allocated_channels();
    t.w.start_streaming();
    const OlbinFirewire& m = t.w.manager();
    EXPECT_EQ(m.send_stream_count, c.send_streams);
    EXPECT_EQ(m.recv_stream_count, c.recv_streams);
    EXPECT_EQ(t.w.log_count(c.log), 1u);
    t.w.connect_devices();
    t.w.run_for(1500ms);
    EXPECT_EQ(m.timing.reference_locked, 1);
    EXPECT_EQ(m.rx_errors, 0u);
    // A's streams were built: its receivers hear 6000 data packets a second.
    for (const auto& wire : t.w.streams(0).receivers) {
        ASSERT_GT(wire->packets.size(), 8000u);
        const auto data = std::count_if(wire->packets.end() - 8000, wire->packets.end(),
                                        [](const WirePacket& p) { return p.has_data(); });
        EXPECT_NEAR(data, 6000, 1);
    }
    t.w.disconnect_devices();
    t.w.stop_streaming(false);
    EXPECT_EQ(irm.allocated_channels(), takenChannels) << "every stream gave its channel back";
    EXPECT_EQ(irm.bandwidth_available(), c.keep_units);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, StreamRefusal,
    ::testing::Values(
        // Five streams, four channels: B's transmitter finds none.
        RefusalCase{"NoChannelLeft", 4915, 4, Entry(2), "no channel left", 3, 1},
        // At S800 a byte costs half a unit. A needs 154 + 42 + 154 units; B's receiver of 16
        // channels and MIDI 282, its transmitter 42: 631 units refuse B's receiver only.
        RefusalCase{"NoBandwidthLeft", 631, 64, Entry(16, 1), "no bandwidth left", 2, 2}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A first allocation makes A's transmitter the reference (receive stream 0). When A's
// transmitter cannot be built the next time, B's transmitter becomes receive stream 0: it must
// not inherit the reference, and the send streams stay empty.
TEST(StreamAllocation, WithoutTheMastersTransmitterNothingIsTheReference) {
    TwoDevices t(Entry(32, 1));
    t.w.start_streaming();
    ASSERT_EQ(t.w.manager().timing.timing_reference_stream, 0u);
    t.w.stop_streaming(false);
    // A's receivers take 154 + 42 units; its transmitter 538; B's streams 42 each.
    firewire::IsochResourceManager& irm = t.w.isoch().resource_manager();
    ASSERT_EQ(irm.allocate_bandwidth(irm.bandwidth_available() - 733), kIOReturnSuccess);
    t.w.start_streaming();
    const OlbinFirewire& m = t.w.manager();
    ASSERT_EQ(m.recv_stream_count, 1u);
    EXPECT_EQ(m.slots[m.recv_streams[0].device_slot].guid64, t.w.node(1).device().guid());
    EXPECT_EQ(m.timing.timing_reference_stream, kNoReferenceStream);
    EXPECT_EQ(t.w.log_count("without a timing reference"), 1u);
    t.w.connect_devices();
    t.w.run_for(1s);
    EXPECT_EQ(m.timing.reference_locked, 0);
    const WireRecorder& wire = *t.w.streams(0).receivers[0];
    ASSERT_GT(wire.packets.size(), 7000u);
    EXPECT_TRUE(std::none_of(wire.packets.begin(), wire.packets.end(),
                             [](const WirePacket& p) { return p.has_data(); }));
}

} // namespace
} // namespace olbin::driver_streams_test
